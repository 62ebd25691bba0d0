#pragma once
// WHATWG URL Standard: the basic URL parser, serialisation, origins, and the
// application/x-www-form-urlencoded parser.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace platform {

class Url {
public:
    // Parses `input` against an optional base. The error text names the
    // validation failure that made parsing fail.
    static Result<Url> parse(std::string_view input, const Url* base = nullptr);

    // The serialisation ("href").
    const std::string& href() const { return href_; }
    // Scheme without the trailing ":", lower case.
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    // The serialised host (IPv6 in brackets); absent for hostless URLs.
    const std::optional<std::string>& host() const { return host_; }
    // The explicit port; absent when none was given or it is the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    // The port, or the special scheme's default port when there is none.
    std::optional<std::uint16_t> port_or_default() const;
    // The serialised path (an opaque path as it stands, else "/"-joined segments).
    std::string path() const;
    bool has_opaque_path() const { return opaque_path_; }
    // Query and fragment without their leading "?" / "#"; absent when null.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    // "?" and the query, or "" when the query is null or empty; likewise "#"
    // and the fragment. These are the forms a page sees as location.search/hash.
    std::string search() const;
    std::string hash() const;
    // The ASCII serialisation of the URL's origin; "null" for an opaque origin.
    std::string origin() const;
    // "scheme://host" plus ":port" when an explicit port remains, for any URL
    // with a host; "" for a hostless URL. Unlike origin(), it is not "null" for
    // schemes that are not special, so it can compare our private-scheme
    // addresses ("morvane-app://localhost") by scheme, host and port.
    std::string scheme_host_port() const;
    bool is_special() const;

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
    friend class UrlParser;
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::vector<std::string> path_segments_;
    std::string opaque_path_text_;
    bool opaque_path_ = false;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::string href_;
};

// The application/x-www-form-urlencoded parser: "&"-separated pairs, empty
// pairs skipped, "+" as space, percent-decoding, invalid UTF-8 as U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// Percent-decodes bytes ("%41" -> "A"); malformed escapes stay as they are.
std::string percent_decode(std::string_view input);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace platform
