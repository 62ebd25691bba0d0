#pragma once
// Values shared by the whole application, one per type. Filled while the
// application is built and read-only afterwards, so lookups need no lock.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace platform {

class StateRegistry {
public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        values_[std::type_index(typeid(T))] = std::move(value);
    }

    template <class T>
    T* find() const {
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // A missing value is a program fault: the program stops.
    template <class T>
    T& get() const {
        T* value = find<T>();
        if (value == nullptr) {
            std::fprintf(stderr, "state not managed: %s\n", typeid(T).name());
            std::abort();
        }
        return *value;
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace platform
