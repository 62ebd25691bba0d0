#pragma once
// The updater: asks the release feed for a newer release, downloads and
// verifies its package, and installs it over the install tree. Blocking
// calls: the shell runs them on its update thread, never on the main thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/standards/semver.hpp"

namespace platform {

using PackageBytes = std::vector<std::uint8_t>;

// What the updater is registered with: the configuration's "updater" entry
// and the version that is running.
struct UpdaterSettings {
    nlohmann::ordered_json plugin;
    SemVer current_version;
    // Only the end-to-end program sets these (its run.cpp is compiled with
    // them; the product's is not): an http feed on the loopback host, and a
    // time-out that replaces every one the shell sets.
    bool loopback_http = false;
    std::optional<std::chrono::seconds> forced_timeout;
};

// An offered release, as the check found it.
class Update {
public:
    virtual ~Update() = default;
    // The version text the feed announced, unchanged.
    virtual const std::string& version() const = 0;
    // Without one the download has no time limit.
    virtual void set_timeout(std::chrono::seconds timeout) = 0;
    // The package, only once its signature has verified.
    virtual Result<PackageBytes> download() = 0;
    // Replaces the install tree with the package's.
    virtual Status install(const PackageBytes& package) = 0;
};

class Updater {
public:
    virtual ~Updater() = default;
    // Nothing when the feed announces no greater version than the running one.
    virtual Result<std::optional<std::unique_ptr<Update>>> check() = 0;
};

class UpdaterBuilder {
public:
    virtual ~UpdaterBuilder() = default;
    virtual UpdaterBuilder& timeout(std::chrono::seconds timeout) = 0;
    // An error when the settings cannot work (no feed, a key that does not decode).
    virtual Result<std::unique_ptr<Updater>> build() = 0;
};

}  // namespace platform
