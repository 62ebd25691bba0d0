/*
 * Stands in for the platform updater in tests: one shared UpdaterScript decides what every
 * builder, updater and update answers and collects what each was asked. FakeUpdaterBuilder::build
 * gives a FakeUpdater, and its check gives a FakeUpdate for the offered version. All three hold
 * the same script and lock its mutex around every read and write. Answers are read at call time,
 * so a test can change them between calls.
 */
#pragma once
// An updater for unit tests: a script says what each operation answers, and
// every call is recorded. Thread-safe, since the update thread calls it.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater.hpp"

namespace fake {

// Every fake built from one script shares it, so a test locks mutex before touching any field
// while the update thread may be running.
struct UpdaterScript {
    // What the operations answer.
    std::optional<std::string> build_error;
    std::optional<std::string> check_error;
    std::optional<std::string> offered_version;  // none: no update
    std::optional<std::string> download_error;
    platform::PackageBytes package;
    std::optional<std::string> install_error;
    // Run inside every download and install, before they answer.
    std::function<void()> during_download;
    std::function<void()> during_install;

    // What was asked.
    int builds = 0;
    int checks = 0;
    // One entry per build; nullopt when timeout was never set on the builder before building.
    std::vector<std::optional<std::chrono::seconds>> builder_timeouts;
    std::vector<std::optional<std::chrono::seconds>> download_timeouts;
    std::vector<std::string> downloaded_versions;
    std::vector<std::string> installed;  // version, per install call
    std::vector<platform::PackageBytes> installed_packages;
    std::vector<std::string> released;   // version, per update object released

    mutable std::mutex mutex;
};
using Script = std::shared_ptr<UpdaterScript>;

class FakeUpdate final : public platform::Update {
public:
    FakeUpdate(Script script, std::string version) : script_(std::move(script)), version_(std::move(version)) {}
    ~FakeUpdate() override {
        std::lock_guard lock(script_->mutex);
        // Recorded when the update object is destroyed, so released lists the version of each
        // update the caller let go, in that order.
        script_->released.push_back(version_);
    }
    const std::string& version() const override { return version_; }
    void set_timeout(std::chrono::seconds timeout) override { timeout_ = timeout; }
    // The timeout and version are recorded before the hook and before the error check, so a
    // failing download is still listed. The hook runs with the mutex released, so it may lock the
    // script and change download_error or package, which are read only afterwards.
    platform::Result<platform::PackageBytes> download() override {
        std::function<void()> during;
        {
            std::lock_guard lock(script_->mutex);
            script_->download_timeouts.push_back(timeout_);
            script_->downloaded_versions.push_back(version_);
            during = script_->during_download;
        }
        if (during) during();
        std::lock_guard lock(script_->mutex);
        if (script_->download_error) return platform::make_error(*script_->download_error);
        return script_->package;
    }
    // Unlike download, the hook runs before anything is recorded, so during_install sees installed
    // without this call. The version and package are recorded even when install_error makes the
    // call fail.
    platform::Status install(const platform::PackageBytes& package) override {
        std::function<void()> during;
        {
            std::lock_guard lock(script_->mutex);
            during = script_->during_install;
        }
        if (during) during();
        std::lock_guard lock(script_->mutex);
        script_->installed.push_back(version_);
        script_->installed_packages.push_back(package);
        if (script_->install_error) return platform::make_error(*script_->install_error);
        return {};
    }

private:
    Script script_;
    std::string version_;
    std::optional<std::chrono::seconds> timeout_;
};

class FakeUpdater final : public platform::Updater {
public:
    explicit FakeUpdater(Script script) : script_(std::move(script)) {}
    // The check is counted first, so a failing check still counts. check_error wins over
    // offered_version, and an empty offered_version gives an empty optional, meaning no update.
    platform::Result<std::optional<std::unique_ptr<platform::Update>>> check() override {
        std::lock_guard lock(script_->mutex);
        ++script_->checks;
        if (script_->check_error) return platform::make_error(*script_->check_error);
        if (!script_->offered_version) return std::optional<std::unique_ptr<platform::Update>>();
        return std::optional<std::unique_ptr<platform::Update>>(
            std::make_unique<FakeUpdate>(script_, *script_->offered_version));
    }

private:
    Script script_;
};

class FakeUpdaterBuilder final : public platform::UpdaterBuilder {
public:
    explicit FakeUpdaterBuilder(Script script) : script_(std::move(script)) {}
    FakeUpdaterBuilder& timeout(std::chrono::seconds timeout) override {
        timeout_ = timeout;
        return *this;
    }
    platform::Result<std::unique_ptr<platform::Updater>> build() override {
        std::lock_guard lock(script_->mutex);
        ++script_->builds;
        script_->builder_timeouts.push_back(timeout_);
        if (script_->build_error) return platform::make_error(*script_->build_error);
        return std::unique_ptr<platform::Updater>(std::make_unique<FakeUpdater>(script_));
    }

private:
    Script script_;
    std::optional<std::chrono::seconds> timeout_;
};

}  // namespace fake
