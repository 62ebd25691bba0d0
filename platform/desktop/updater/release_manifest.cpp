/*
 * Turns the feed's JSON text into a ReleaseManifest for one platform: the top-level version and
 * optional notes, then url and signature from platforms[platform]. Each required field passes
 * through text_field, so a missing, non-string or empty value becomes an error naming the key and,
 * for platform fields, the platform.
 */
#include "platform/desktop/updater/release_manifest.hpp"

#include <nlohmann/json.hpp>

namespace platform::updater {
namespace {

Result<std::string> text_field(const nlohmann::json& object, const char* key, std::string_view where) {
    const auto found = object.find(key);
    // An empty string counts as missing, the same as an absent key or a number.
    if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
        return make_error("the release manifest has no text \"" + std::string(key) + "\"" + std::string(where));
    return found->get<std::string>();
}

}  // namespace

// Chosen at compile time; building for any other architecture stops with an error instead of
// producing a key.
std::string_view platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
#error "no release-manifest platform key for this architecture"
#endif
}

Result<ReleaseManifest> parse_release_manifest(std::string_view json, std::string_view platform) {
    // With exceptions off, malformed JSON comes back as a discarded value instead of throwing;
    // valid JSON that is not an object, such as an array, is refused as well.
    const auto document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return make_error("the release manifest is not a JSON object");

    ReleaseManifest manifest;
    manifest.version = MORVANE_TRY(text_field(document, "version", ""));
    // Notes that are absent or not a string are left empty and do not fail the parse.
    if (const auto notes = document.find("notes"); notes != document.end() && notes->is_string())
        manifest.notes = notes->get<std::string>();

    const auto platforms = document.find("platforms");
    if (platforms == document.end() || !platforms->is_object())
        return make_error("the release manifest has no object \"platforms\"");
    const auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object())
        return make_error("the release manifest offers no package for " + std::string(platform));
    // Appended to field errors, e.g. "has no text \"url\" for linux-x86_64".
    const std::string where = " for " + std::string(platform);
    manifest.package_url = MORVANE_TRY(text_field(*entry, "url", where));
    manifest.signature = MORVANE_TRY(text_field(*entry, "signature", where));
    return manifest;
}

}  // namespace platform::updater
