/*
 * Serves local-scheme requests from the embedded asset table. The address is cut to the path after
 * the local origin, then percent-decoded into a name. The name is looked up with page,
 * folder-index and app-index fallbacks, and the answer carries the configured headers plus origin
 * and content type. HTML bodies are re-encoded through utf8_lossy; other bodies pass through as
 * stored. answer_local_request wraps answer so that a thrown exception becomes the same 500 text
 * reply that failure builds for a missing asset.
 */
#include "shell/config/local_scheme.hpp"

#include <exception>
#include <optional>
#include <vector>

#include "platform/standards/sniff.hpp"
#include "platform/standards/url.hpp"

namespace shell {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A view over the bytes without copying; it is valid only while the vector lives.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ---- Resolution ----------------------------------------------------------------

// Query and fragment play no part; what follows the origin is the path.
std::string_view request_path(std::string_view address) {
    // For example, origin + "/a/b.js?x=1#t" gives "/a/b.js". The bare origin, or an address under
    // another origin, gives an empty path, which request_name turns into the index page.
    const std::string_view cut = address.substr(0, address.find_first_of("?#"));
    if (cut.size() > platform::local_origin.size() && cut.starts_with(platform::local_origin))
        return cut.substr(platform::local_origin.size());
    return {};
}

std::string request_name(std::string_view path) {
    // Only one trailing and one leading slash are dropped: "/docs/" becomes "docs", and "/"
    // becomes "" and then "index.html".
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string name = platform::utf8_lossy(platform::percent_decode(path));
    if (name.empty()) return "index.html";
    if (name.front() == '/') name.erase(0, 1);
    return name;
}

std::string key_of(std::string_view name) {
    // A name that still starts with '/' (from a path like "//x") is used as its own key.
    if (name.starts_with('/')) return std::string(name);
    std::string key = "/";
    key.append(name);
    return key;
}

struct Found {
    std::string key;
    std::vector<std::uint8_t> bytes;
};

// The name itself, then as a page, then as a folder's index, then the app's
// own index page, so client-side routes land on the page.
std::optional<Found> look_up(const AssetTable& assets, const std::string& name) {
    const std::string key = key_of(name);
    // Each candidate is taken by value so the hit can be moved into Found. For "docs" the
    // candidates are "/docs", "/docs.html", "/docs/index.html" and then "/index.html".
    for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (auto bytes = assets.get(candidate)) return Found{std::move(candidate), std::move(*bytes)};
    }
    return std::nullopt;
}

// ---- Content type ----------------------------------------------------------------

std::string_view type_by_extension(std::string_view name) {
    // The part after the last dot is compared; a name without a dot is compared whole. Anything
    // unlisted falls back to text/html.
    const std::size_t dot = name.rfind('.');
    const std::string_view piece = dot == std::string_view::npos ? name : name.substr(dot + 1);
    struct Row {
        std::string_view piece;
        std::string_view type;
    };
    static constexpr Row rows[] = {
        {"js", "text/javascript"},         {"mjs", "text/javascript"},
        {"css", "text/css"},               {"less", "text/css"},
        {"sass", "text/css"},              {"styl", "text/css"},
        {"csv", "text/csv"},               {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"}, {"json", "application/json"},
        {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"}, {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},          {"txt", "text/plain"},
    };
    for (const Row& row : rows)
        if (row.piece == piece) return row.type;
    return "text/html";
}

// The bytes decide first; the name decides when they say nothing, and always
// for SVG, whose text would otherwise sniff as XML or HTML.
std::string_view content_type(std::string_view name, const std::vector<std::uint8_t>& body) {
    // The check is case-sensitive, and it uses the requested name rather than the found key. So
    // "docs", served from "/docs.html", sniffs first and falls back to text/html.
    if (!name.ends_with(".svg")) {
        if (const auto sniffed = platform::sniff_content_type(body)) return *sniffed;
    }
    return type_by_extension(name);
}

// ---- Answers ------------------------------------------------------------------------

platform::SchemeResponse failure(std::string text, std::string_view webview_origin) {
    platform::SchemeResponse response;
    response.status = 500;
    response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(webview_origin)}};
    response.body.assign(text.begin(), text.end());
    return response;
}

platform::SchemeResponse answer(const AssetTable& assets,
                                std::span<const std::pair<std::string, std::string>> configured_headers,
                                std::string_view address, std::string_view webview_origin) {
    const std::string name = request_name(request_path(address));
    std::optional<Found> found = look_up(assets, name);
    if (!found) return failure("asset not found: " + name, webview_origin);

    platform::SchemeResponse response;
    response.status = 200;
    // This is decided by the found key, so the "/index.html" fallback is re-encoded even when the
    // requested name has no extension.
    if (found->key.ends_with(".html")) {
        const std::string text = platform::utf8_lossy(as_text(found->bytes));
        response.body.assign(text.begin(), text.end());
    } else {
        response.body = std::move(found->bytes);
    }
    // Copies the configured headers first; origin and type are then appended after them.
    Headers headers(configured_headers.begin(), configured_headers.end());
    headers.emplace_back("Access-Control-Allow-Origin", std::string(webview_origin));
    headers.emplace_back("Content-Type", std::string(content_type(name, response.body)));
    response.headers = std::move(headers);
    return response;
}

}  // namespace

platform::SchemeResponse answer_local_request(const AssetTable& assets,
                                              std::span<const std::pair<std::string, std::string>> configured_headers,
                                              std::string_view address, std::string_view webview_origin) {
    try {
        return answer(assets, configured_headers, address, webview_origin);
    } catch (const std::exception& e) {
        // An answer that cannot be assembled (out of memory) still gets an answer.
        return failure(e.what(), webview_origin);
    }
}

}  // namespace shell
