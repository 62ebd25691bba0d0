#pragma once
// Command-access grants: which page may call which shell command, in which
// window. The window shell asks `allowed_grants` before any handler runs.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/standards/urlpattern.hpp"
#include "platform/window_shell.hpp"
#include "shell/config/page_commands.hpp"

namespace shell {

struct Permission {
    std::string identifier;
    std::vector<std::string> allows;  // command names
    std::vector<std::string> denies;  // command names
};

struct PermissionManifest {
    std::vector<Permission> permissions;
};

// Manifests by owner; the application's own manifest sits under `app_manifest_key`.
using ManifestTable = std::map<std::string, PermissionManifest, std::less<>>;
inline constexpr std::string_view app_manifest_key = "__app__";

// Chooses permissions for a set of pages and the windows and web views they
// may be shown in. Exists only while the grants are resolved.
struct Capability {
    std::string identifier;
    bool local = false;                     // covers the locally served page
    std::vector<std::string> remote_urls;   // URL pattern texts of remote pages
    std::vector<std::string> windows;       // glob patterns of window labels
    std::vector<std::string> webviews;      // glob patterns of web-view labels
    std::vector<std::string> permissions;   // permission identifiers
};

enum class PageKind { local, remote };

struct CommandGrant {
    std::string command;
    PageKind page_kind = PageKind::local;
    std::optional<platform::UrlPattern> url_pattern;  // remote grants only; keeps its text
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
    std::optional<std::uint64_t> scope_key;
};

// Command name -> its grants, in the order the capabilities produced them.
using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct GrantTables {
    ManifestTable manifests;
    GrantTable allowed;
    GrantTable denied;
    std::map<std::uint64_t, nlohmann::json> command_scopes;
    std::map<std::string, nlohmann::json, std::less<>> global_scopes;
    bool has_app_manifest = false;
};

// "allow-"/"deny-" + the command name with each '_' written as '-', one
// permission of each kind per command.
PermissionManifest app_manifest();

// The capabilities in force, in order: `local` (every page command), then
// `remote-prod` (the commands marked remote) covering the pages that match
// `remote_patterns`.
std::vector<Capability> capabilities(const std::vector<std::string>& remote_patterns);

// Reads a URL pattern text after loosening what it leaves open: an absent or
// empty search or hash, and an absent, empty or "/" pathname, match anything.
platform::Result<platform::UrlPattern> compile_url_pattern(std::string_view text);

// Resolves the capabilities against the manifest into the grant tables. A URL
// pattern that does not compile is an error naming it and its parse error.
platform::Result<GrantTables> build_grant_tables(const std::vector<std::string>& remote_patterns);

// Whether a glob (shell-style, whole text, case-sensitive) matches `label`.
bool glob_matches(const std::string& pattern, std::string_view label);

// The grants admitting a call, in table order; empty means refused.
std::vector<const CommandGrant*> allowed_grants(const GrantTables& tables, std::string_view command,
                                                std::string_view window_label,
                                                std::string_view webview_label,
                                                const platform::Caller& caller);

}  // namespace shell
