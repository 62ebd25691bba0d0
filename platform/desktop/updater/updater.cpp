/*
 * Checks a release feed and installs its signed package into the tree this program runs from. The
 * builder reads the plugin settings (first endpoint, public key, requireSignedVersion) into one
 * Trust, shared by the FeedUpdater and every ReleaseUpdate it makes. check fetches the manifest,
 * offers an Update only for a strictly newer semantic version, and records the running tree at
 * that moment. download verifies the minisign signature before returning any bytes; install passes
 * the recorded tree identity so that an install another program already made is left alone.
 */
#include "platform/desktop/updater/updater.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/paths.hpp"
#include "platform/desktop/updater/http_fetch.hpp"
#include "platform/desktop/updater/minisign.hpp"
#include "platform/desktop/updater/package_install.hpp"
#include "platform/desktop/updater/release_manifest.hpp"
#include "platform/log_text.hpp"

namespace platform::updater {
namespace {

// What every updater of one build shares.
struct Trust {
    MinisignKey key;
    bool require_signed_version = false;
    bool loopback_http = false;
    std::optional<std::chrono::seconds> forced_timeout;

    // A forced timeout wins whenever set: forced 5 s and a caller's 60 s give 5 s.
    FetchRules rules(std::optional<std::chrono::seconds> timeout, std::size_t max_bytes) const {
        return {.loopback_http = loopback_http, .timeout = forced_timeout ? forced_timeout : timeout,
                .max_bytes = max_bytes};
    }
};

// The tree this program runs from, taken when an update is offered (the
// first check runs at start-up). Later, once another program of the same
// tree has replaced it, the running program's path leads into the old tree,
// moved away or removed, and only this record still names the tree.
struct RunningTree {
    std::filesystem::path path;
    FolderIdentity identity;
};

// Both the path and its device and inode are taken together; either failure stays in the Result
// for install to report.
Result<RunningTree> running_tree() {
    auto path = MORVANE_TRY(running_install_tree());
    const FolderIdentity identity = MORVANE_TRY(folder_identity(path));
    return RunningTree{.path = std::move(path), .identity = identity};
}

class ReleaseUpdate final : public Update {
public:
    // tree_ is taken here, when check offers the update, so its identity names the tree before any
    // other program replaces it.
    ReleaseUpdate(std::shared_ptr<const Trust> trust, ReleaseManifest manifest, Url package_url)
        : trust_(std::move(trust)), manifest_(std::move(manifest)), package_url_(std::move(package_url)),
          tree_(running_tree()) {}

    const std::string& version() const override { return manifest_.version; }
    void set_timeout(std::chrono::seconds timeout) override { timeout_ = timeout; }

    // The download is capped at max_package_bytes, and no bytes are returned until the signature
    // over them holds.
    Result<PackageBytes> download() override {
        auto package = MORVANE_TRY(http_get(package_url_, trust_->rules(timeout_, max_package_bytes)));
        const std::string comment = MORVANE_TRY(verify_minisign(package, manifest_.signature, trust_->key));
        // Only with requireSignedVersion is the trusted comment required to name this exact
        // version.
        if (trust_->require_signed_version && !comment_names_version(comment, manifest_.version))
            return make_error("the package signature does not vouch for version " + loggable_text(manifest_.version));
        return package;
    }

    Status install(const PackageBytes& package) override {
        if (!tree_) return make_error("the running program's install tree is unknown");
        // With the recorded identity, install_package leaves a tree that is no longer the running
        // one as it is.
        const auto outcome = install_package(package, tree_->path, {.running_tree = tree_->identity});
        if (!outcome) return outcome.failure();
        // tree_already_replaced: another program of this tree installed first.
        return {};
    }

private:
    std::shared_ptr<const Trust> trust_;
    ReleaseManifest manifest_;
    Url package_url_;
    std::optional<std::chrono::seconds> timeout_;
    Result<RunningTree> tree_;
};

class FeedUpdater final : public Updater {
public:
    FeedUpdater(std::shared_ptr<const Trust> trust, Url feed, SemVer current, std::optional<std::chrono::seconds> timeout)
        : trust_(std::move(trust)), feed_(std::move(feed)), current_(std::move(current)), timeout_(timeout) {}

    // Fetch, parse, then compare: a manifest with an equal or older version answers an empty
    // optional, not an error.
    Result<std::optional<std::unique_ptr<Update>>> check() override {
        const auto body = MORVANE_TRY(http_get(feed_, trust_->rules(timeout_, max_manifest_bytes)));
        const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
        auto manifest = MORVANE_TRY(parse_release_manifest(text, platform_key()));
        const auto announced = SemVer::parse(manifest.version);
        if (!announced)
            return make_error("the release manifest's version \"" + loggable_text(manifest.version) +
                              "\" is not a semantic version");
        // Strictly greater only: re-announcing the running version offers nothing.
        if (!(*announced > current_)) return std::optional<std::unique_ptr<Update>>();
        // The package address passes the same fetch rules, with the feed's address given as well.
        auto package_url = MORVANE_TRY(fetchable_address(manifest.package_url, trust_->rules({}, 0), &feed_));
        return std::optional<std::unique_ptr<Update>>(
            std::make_unique<ReleaseUpdate>(trust_, std::move(manifest), std::move(package_url)));
    }

private:
    std::shared_ptr<const Trust> trust_;
    Url feed_;
    SemVer current_;
    std::optional<std::chrono::seconds> timeout_;
};

class FeedUpdaterBuilder final : public UpdaterBuilder {
public:
    explicit FeedUpdaterBuilder(UpdaterSettings settings) : settings_(std::move(settings)) {}

    UpdaterBuilder& timeout(std::chrono::seconds timeout) override {
        timeout_ = timeout;
        return *this;
    }

    // Only the first entry of endpoints is used; a non-string first entry counts as no feed.
    Result<std::unique_ptr<Updater>> build() override {
        const auto& plugin = settings_.plugin;
        if (!plugin.is_object()) return make_error("the updater settings are not an object");
        const auto endpoints = plugin.find("endpoints");
        if (endpoints == plugin.end() || !endpoints->is_array() || endpoints->empty() ||
            !endpoints->front().is_string())
            return make_error("no update feed is configured");
        const auto pubkey = plugin.find("pubkey");
        if (pubkey == plugin.end() || !pubkey->is_string()) return make_error("no update public key is configured");

        auto trust = std::make_shared<Trust>();
        trust->key = MORVANE_TRY(parse_public_key_base64(pubkey->get<std::string>()));
        // Left false when the setting is absent.
        trust->require_signed_version = plugin.value("requireSignedVersion", false);
        trust->loopback_http = settings_.loopback_http;
        trust->forced_timeout = settings_.forced_timeout;
        auto feed = MORVANE_TRY(fetchable_address(endpoints->front().get<std::string>(), trust->rules({}, 0)));
        return std::unique_ptr<Updater>(
            std::make_unique<FeedUpdater>(std::move(trust), std::move(feed), settings_.current_version, timeout_));
    }

private:
    UpdaterSettings settings_;
    std::optional<std::chrono::seconds> timeout_;
};

// Accepts a timeout and ignores it; build always fails.
class AbsentUpdaterBuilder final : public UpdaterBuilder {
public:
    UpdaterBuilder& timeout(std::chrono::seconds) override { return *this; }
    Result<std::unique_ptr<Updater>> build() override { return make_error("no updater is registered"); }
};

}  // namespace

std::unique_ptr<UpdaterBuilder> make_updater_builder(UpdaterSettings settings) {
    return std::make_unique<FeedUpdaterBuilder>(std::move(settings));
}

std::unique_ptr<UpdaterBuilder> make_absent_updater_builder() { return std::make_unique<AbsentUpdaterBuilder>(); }

}  // namespace platform::updater
