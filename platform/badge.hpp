#pragma once
// A key that only `Owner` can cut. A constructor that takes a Badge<Owner>
// stays public, so std::make_unique and std::make_shared can reach it, yet
// only `Owner`'s own code can call it: everyone else goes through the
// factory that keeps the type's rules.
namespace platform {

template <class Owner>
class Badge {
public:
    // Movable, so a factory can hand it through std::make_unique.
    Badge(Badge&&) noexcept = default;
    Badge(const Badge&) = delete;
    Badge& operator=(const Badge&) = delete;
    Badge& operator=(Badge&&) = delete;

private:
    friend Owner;
    constexpr Badge() = default;
};

}  // namespace platform
