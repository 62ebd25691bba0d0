/*
 * Derives the command-access tables from the page commands. app_manifest makes one allow- and one
 * deny- permission per command, and capabilities makes a local capability and a remote-prod
 * capability. build_grant_tables compiles each capability's remote URL patterns and expands every
 * permission the capability names into grants, filed by command in the allowed or denied table.
 * allowed_grants then answers a call: any admitting denied grant refuses it, and otherwise every
 * admitting allowed grant is returned.
 */
#include "shell/config/grants.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <utility>

namespace shell {
namespace {

// A command "read_file" gives "read-file".
std::string permission_suffix(std::string_view command) {
    std::string suffix(command);
    std::replace(suffix.begin(), suffix.end(), '_', '-');
    return suffix;
}

std::string allow_permission(std::string_view command) { return "allow-" + permission_suffix(command); }

// Linear search; the first permission with that identifier wins.
const Permission* find_permission(const PermissionManifest& manifest, std::string_view identifier) {
    for (const auto& permission : manifest.permissions)
        if (permission.identifier == identifier) return &permission;
    return nullptr;
}

bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return glob_matches(pattern, label); });
}

// The page condition and the place condition of one grant.
bool admits(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
            const platform::Caller& caller) {
    // A local caller needs a local grant. A remote caller needs a remote grant whose URL pattern
    // matches its full address, so a grant without a pattern never admits a remote caller.
    const bool page = caller.local
                          ? grant.page_kind == PageKind::local
                          : grant.page_kind == PageKind::remote && grant.url_pattern &&
                                grant.url_pattern->test(caller.address);
    if (!page) return false;
    // Either a matching webview glob or a matching window glob is enough.
    return any_glob_matches(grant.webview_patterns, webview_label) ||
           any_glob_matches(grant.window_patterns, window_label);
}

// One grant for the local page when the capability covers it, then one per
// remote pattern, so a command's grants keep the capabilities' order.
void add_grants(GrantTable& table, const std::string& command, const Capability& capability,
                const std::vector<platform::UrlPattern>& patterns) {
    // operator[] creates the command's list even when nothing gets added below.
    auto& grants = table[command];
    const auto add = [&](PageKind kind, std::optional<platform::UrlPattern> url) {
        // Each grant carries its own copies of the capability's window and webview globs.
        grants.push_back({command, kind, std::move(url), capability.windows, capability.webviews, std::nullopt});
    };
    if (capability.local) add(PageKind::local, std::nullopt);
    for (const auto& pattern : patterns) add(PageKind::remote, pattern);
}

}  // namespace

PermissionManifest app_manifest() {
    PermissionManifest manifest;
    for (const auto& command : page_commands)
        manifest.permissions.push_back({allow_permission(command.name), {std::string(command.name)}, {}});
    for (const auto& command : page_commands)
        manifest.permissions.push_back({"deny-" + permission_suffix(command.name), {}, {std::string(command.name)}});
    return manifest;
}

std::vector<Capability> capabilities(const std::vector<std::string>& remote_patterns) {
    Capability local{"local", true, {}, {"main"}, {}, {}};
    Capability remote{"remote-prod", false, remote_patterns, {"main"}, {}, {}};
    for (const auto& command : page_commands) {
        local.permissions.push_back(allow_permission(command.name));
        // The local capability gets every command; the remote capability gets only the commands
        // marked remote.
        if (command.remote) remote.permissions.push_back(allow_permission(command.name));
    }
    return {std::move(local), std::move(remote)};
}

platform::Result<platform::UrlPattern> compile_url_pattern(std::string_view text) {
    const auto invalid = [&](const std::string& why) {
        return platform::make_error("invalid URL pattern \"" + std::string(text) + "\": " + why);
    };
    auto init = platform::UrlPattern::split(text);
    if (!init) return invalid(init.error());
    const auto match_anything_when_blank = [](std::optional<std::string>& component) {
        if (!component || component->empty()) component = "*";
    };
    match_anything_when_blank(init->search);
    match_anything_when_blank(init->hash);
    if (init->pathname == "/") init->pathname.reset();
    match_anything_when_blank(init->pathname);
    auto pattern = platform::UrlPattern::from_components(*init, std::string(text));
    if (!pattern) return invalid(pattern.error());
    return pattern;
}

platform::Result<GrantTables> build_grant_tables(const std::vector<std::string>& remote_patterns) {
    GrantTables tables;
    tables.manifests.emplace(std::string(app_manifest_key), app_manifest());
    tables.has_app_manifest = true;
    // The manifest was inserted just above, so find cannot miss.
    const auto& manifest = tables.manifests.find(app_manifest_key)->second;

    for (const auto& capability : capabilities(remote_patterns)) {
        // Globs need no compiling: fnmatch reads any text as a pattern (an
        // unclosed bracket stands for itself), so only URL patterns can fail.
        std::vector<platform::UrlPattern> patterns;
        for (const auto& text : capability.remote_urls) {
            auto pattern = compile_url_pattern(text);
            // The error already names the pattern, so it is passed on unchanged; the first bad
            // pattern ends the build.
            if (!pattern) return platform::Error{pattern.error()};
            patterns.push_back(std::move(*pattern));
        }

        for (const auto& identifier : capability.permissions) {
            const Permission* permission = find_permission(manifest, identifier);
            if (!permission)
                return platform::make_error("capability \"" + capability.identifier +
                                            "\" names unknown permission \"" + identifier + "\"");
            // A permission adds grants for each command it allows or denies, using this
            // capability's compiled patterns.
            for (const auto& command : permission->allows) add_grants(tables.allowed, command, capability, patterns);
            for (const auto& command : permission->denies) add_grants(tables.denied, command, capability, patterns);
        }
    }
    return tables;
}

bool glob_matches(const std::string& pattern, std::string_view label) {
    // fnmatch reads NUL-terminated text; a label with a NUL in it names no window.
    if (label.find('\0') != std::string_view::npos) return false;
    // With flags 0, "*" also matches "/" and a leading dot. So "main*" matches "main-2", and
    // "main" matches only "main".
    return fnmatch(pattern.c_str(), std::string(label).c_str(), 0) == 0;
}

std::vector<const CommandGrant*> allowed_grants(const GrantTables& tables, std::string_view command,
                                                std::string_view window_label,
                                                std::string_view webview_label,
                                                const platform::Caller& caller) {
    // A single admitting deny grant refuses the command, whatever the allowed table holds.
    if (const auto denied = tables.denied.find(command); denied != tables.denied.end()) {
        for (const auto& grant : denied->second)
            if (admits(grant, window_label, webview_label, caller)) return {};
    }
    const auto entry = tables.allowed.find(command);
    if (entry == tables.allowed.end()) return {};
    std::vector<const CommandGrant*> kept;
    for (const auto& grant : entry->second)
        if (admits(grant, window_label, webview_label, caller)) kept.push_back(&grant);
    // The pointers point into tables and follow table order; they stay valid only while tables
    // lives unchanged.
    return kept;
}

}  // namespace shell
