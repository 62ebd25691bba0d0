#include "platform/desktop/updater/http_fetch.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "platform/log_text.hpp"

namespace platform::updater {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// The body, held within its limit: a vector that doubled as it pleased
// would hold up to twice the limit, and for a moment, while it copies, more.
struct Body {
    CURL* handle = nullptr;
    std::vector<std::uint8_t> bytes;
    std::size_t max_bytes = 0;
    bool too_large = false;
    bool length_seen = false;
};

// Room for `needed` bytes, never past the limit. The announced length, when
// within the limit, is reserved once. Otherwise the room doubles while it is
// at most half the limit, then becomes the limit itself: the copy that each
// growth makes (old and new buffer at once) thus never adds up to more than
// the limit, and pages of the final buffer not yet written stay unmapped.
void make_room(Body& body, std::size_t needed) {
    if (!body.length_seen) {
        body.length_seen = true;
        curl_off_t announced = -1;
        if (curl_easy_getinfo(body.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0 && static_cast<std::uint64_t>(announced) <= body.max_bytes)
            body.bytes.reserve(static_cast<std::size_t>(announced));
    }
    if (needed <= body.bytes.capacity()) return;
    constexpr std::size_t first_room = std::size_t{64} << 10;
    std::size_t room = std::max({needed, first_room, body.bytes.capacity() * 2});
    if (room > body.max_bytes / 2) room = body.max_bytes;
    body.bytes.reserve(room);
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& body = *static_cast<Body*>(user);
    const std::size_t length = size * count;
    if (length > body.max_bytes - body.bytes.size()) {
        body.too_large = true;
        return 0;  // makes libcurl stop with a write error
    }
    make_room(body, body.bytes.size() + length);
    body.bytes.insert(body.bytes.end(), data, data + length);
    return length;
}

bool is_loopback(const Url& address) {
    return address.host() == "127.0.0.1" || address.host() == "[::1]";
}

Status curl_global_ready() {
    // curl_global_init is not thread-safe in every build of libcurl: once per process.
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) return make_error(std::string("the network library did not start: ") + curl_easy_strerror(code));
    return {};
}

}  // namespace

Result<Url> fetchable_address(std::string_view address, const FetchRules& rules, const Url* base) {
    auto url = Url::parse(address, base);
    // Not echoed: a text that is no address cannot be told apart from its secrets.
    if (!url) return make_error("an update address does not parse: " + url.error());
    if (url->scheme() == "https") return url;
    if (rules.loopback_http && url->scheme() == "http" && is_loopback(*url)) return url;
    return make_error("the address \"" + loggable_address(*url) + "\" is not https");
}

Result<std::vector<std::uint8_t>> http_get(const Url& address, const FetchRules& rules) {
    MORVANE_TRY(curl_global_ready());
    CurlHandle curl(curl_easy_init());
    if (!curl) return make_error("the network library could not make a request");

    CURL* handle = curl.get();
    Body body{.handle = handle, .bytes = {}, .max_bytes = rules.max_bytes, .too_large = false, .length_seen = false};
    char error[CURL_ERROR_SIZE] = {};
    const char* protocols = rules.loopback_http ? "http,https" : "https";
    curl_easy_setopt(handle, CURLOPT_URL, address.href().c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // other threads own the signals
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Morvane-updater");
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(rules.max_bytes));
    if (rules.timeout) curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(rules.timeout->count()));
    // A proxy from the environment would take loopback requests elsewhere.
    if (rules.loopback_http) curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");

    const CURLcode code = curl_easy_perform(handle);
    const std::string where = loggable_address(address);
    if (body.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return make_error(where + " is larger than " + std::to_string(rules.max_bytes) + " bytes");
    if (code != CURLE_OK)
        return make_error(where + ": " + loggable_text(error[0] != '\0' ? error : curl_easy_strerror(code)));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return make_error(where + " answered HTTP " + std::to_string(status));
    return std::move(body.bytes);
}

}  // namespace platform::updater
