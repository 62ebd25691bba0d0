/*
 * Parses URL strings, absolute or relative to an optional base, into Url values and derives their
 * path, search, hash and origin. Url::parse first trims and cleans the input, then UrlParser runs
 * a state machine one byte per step. Each step reads the byte at pointer_, may change state_, and
 * may move pointer_ back so the next state re-reads the same byte, because run advances the
 * pointer after every step. Text is collected in buffer_ until a delimiter commits it to the Url
 * fields, and run finally serializes href from those fields.
 */
#include "platform/standards/url.hpp"

#include <algorithm>
#include <array>

#include "platform/standards/ascii.hpp"
#include "platform/standards/url_encoding.hpp"
#include "platform/standards/url_host.hpp"

namespace platform {
namespace {

// Names a special scheme and its default port. file has no default port.
struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};

// The default ports are used in two places: port() drops an explicit port equal to them, and
// port_or_default() falls back to them.
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// A linear exact match, so the scheme must already be lower case, as scheme() leaves it.
const SpecialScheme* find_special(std::string_view scheme) {
    for (const auto& special : kSpecialSchemes) {
        if (special.name == scheme) return &special;
    }
    return nullptr;
}

// "%2e" is compared ignoring case, so "%2E" is a single dot too.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// The drive must be followed by the end of input, a slash, a backslash, '?' or '#'. For example,
// "c:/x" and "c|" qualify, but "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Compares as unsigned, so bytes of 0x80 and above, which begin non-ASCII UTF-8, are never
// trimmed.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines
// anywhere; invalid UTF-8 is read as U+FFFD, since the parser takes scalar values.
std::string preprocess(std::string_view input) {
    while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    return utf8_lossy(cleaned);
}

}  // namespace

// The basic URL parser's state machine, without the state overrides that only
// the URL setters use. It reads the input byte by byte: every comparison is
// with an ASCII character, and bytes of multi-byte sequences are always
// percent-encoded or copied whole.
class UrlParser {
public:
    // base may be null. It is not owned and must stay valid while run() executes.
    UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

    Result<Url> run();

private:
    enum class State {
        SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
        RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
        Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
    };
    // Returned by at() for any position outside the input, including -1 and the position one past
    // the end.
    static constexpr int kEof = -1;

    int c() const { return at(pointer_); }
    int at(std::ptrdiff_t i) const {
        return (i >= 0 && static_cast<std::size_t>(i) < input_.size())
                   ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                   : kEof;
    }
    // The text after the current byte, or empty at or past the end.
    std::string_view remaining() const {
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view{};
    }
    // Like remaining() but including the current byte.
    std::string_view from_pointer() const {
        const auto here = static_cast<std::size_t>(pointer_);
        return here < input_.size() ? std::string_view(input_).substr(here) : std::string_view{};
    }
    // Depends on url_.scheme_, so before the scheme is known it answers for whatever scheme has
    // been set so far (empty, or one copied from the base).
    bool special() const { return find_special(url_.scheme_) != nullptr; }
    bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }
    // The code points that end an authority, host or port.
    bool ends_authority(int ch) const { return ch == kEof || ch == '?' || ch == '#' || is_slash(ch); }

    // base_ must be non-null. It is only reached after no_scheme() has rejected a null base.
    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }
    // Keeps a lone normalized drive letter for file URLs. For example, segments ["C:"] stay as
    // they are on "..", while ["a", "b"] become ["a"]. An empty path is left empty.
    void shorten_path() {
        auto& path = url_.path_segments_;
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
            return;
        }
        if (!path.empty()) path.pop_back();
    }
    void append_byte(std::string& out, PercentEncodeSet set) const {
        append_percent_encoded(out, static_cast<unsigned char>(c()), set);
    }

    // Each step returns an error text when parsing fails.
    std::optional<std::string> step();
    std::optional<std::string> scheme_start();
    std::optional<std::string> scheme();
    std::optional<std::string> no_scheme();
    std::optional<std::string> relative();
    std::optional<std::string> relative_slash();
    std::optional<std::string> authority();
    std::optional<std::string> host();
    std::optional<std::string> port();
    std::optional<std::string> file();
    std::optional<std::string> file_slash();
    std::optional<std::string> file_host();
    std::optional<std::string> path_start();
    std::optional<std::string> path();
    std::optional<std::string> opaque_path();
    std::optional<std::string> query();

    // The preprocessed input, owned by the parser.
    std::string input_;
    const Url* base_;
    Url url_;
    // Every parse starts in SchemeStart.
    State state_ = State::SchemeStart;
    // Signed, because a step may set it to -1 before run increments it back to 0.
    std::ptrdiff_t pointer_ = 0;
    // One buffer is shared by the scheme, authority, host, port, file host and path states. Each
    // state clears it when it commits the contents.
    std::string buffer_;
    // at_sign_seen_ and password_token_seen_ persist across repeated '@' in one authority.
    // inside_brackets_ keeps ':' within "[...]" part of the host.
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

Result<Url> UrlParser::run() {
    // The step at pointer_ == input size is run once with c() == kEof, which is how pending
    // buffers are flushed.
    for (;;) {
        if (auto failure = step()) return make_error(std::move(*failure));
        // A step may move the pointer back before the start ("start over").
        if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
        ++pointer_;
    }
    std::string& href = url_.href_;
    // Userinfo is serialized only when a host exists, and only when the username or password is
    // non-empty.
    href = url_.scheme_ + ":";
    if (url_.host_) {
        href += "//";
        if (!url_.username_.empty() || !url_.password_.empty()) {
            href += url_.username_;
            if (!url_.password_.empty()) href += ":" + url_.password_;
            href += "@";
        }
        href += *url_.host_;
        if (url_.port_) href += ":" + std::to_string(*url_.port_);
    } else if (!url_.opaque_path_ && url_.path_segments_.size() > 1 &&
               url_.path_segments_[0].empty()) {
        // Without it, "web+demo:/.//not-a-host/" would re-parse with a host.
        href += "/.";
    }
    href += url_.path();
    // An empty but present query or fragment still emits "?" or "#", unlike search() and hash().
    if (url_.query_) href += "?" + *url_.query_;
    if (url_.fragment_) href += "#" + *url_.fragment_;
    return std::move(url_);
}

std::optional<std::string> UrlParser::step() {
    switch (state_) {
        case State::SchemeStart:
            return scheme_start();
        case State::Scheme:
            return scheme();
        case State::NoScheme:
            return no_scheme();
        case State::SpecialRelativeOrAuthority:
            // "//" after a same-scheme special base means a new authority: the second slash is
            // skipped. Otherwise Relative re-reads this byte.
            if (c() == '/' && remaining().starts_with('/')) {
                state_ = State::SpecialAuthorityIgnoreSlashes;
                ++pointer_;
            } else {
                state_ = State::Relative;
                --pointer_;
            }
            return std::nullopt;
        case State::PathOrAuthority:
            if (c() == '/') {
                state_ = State::Authority;
            } else {
                state_ = State::Path;
                --pointer_;
            }
            return std::nullopt;
        case State::Relative:
            return relative();
        case State::RelativeSlash:
            return relative_slash();
        case State::SpecialAuthoritySlashes:
            state_ = State::SpecialAuthorityIgnoreSlashes;
            if (c() == '/' && remaining().starts_with('/')) {
                ++pointer_;
            } else {
                --pointer_;
            }
            return std::nullopt;
        case State::SpecialAuthorityIgnoreSlashes:
            // Any run of slashes and backslashes is skipped before the authority.
            if (c() != '/' && c() != '\\') {
                state_ = State::Authority;
                --pointer_;
            }
            return std::nullopt;
        case State::Authority:
            return authority();
        case State::Host:
            return host();
        case State::Port:
            return port();
        case State::File:
            return file();
        case State::FileSlash:
            return file_slash();
        case State::FileHost:
            return file_host();
        case State::PathStart:
            return path_start();
        case State::Path:
            return path();
        case State::OpaquePath:
            return opaque_path();
        case State::Query:
            return query();
        case State::Fragment:
            // Every transition into Fragment first sets fragment_ to "", so dereferencing it here
            // is defined. The same holds for query_ and the Query state.
            if (c() != kEof) append_byte(*url_.fragment_, PercentEncodeSet::Fragment);
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> UrlParser::scheme_start() {
    // A first byte that is not a letter means the input has no scheme. The byte is re-read in
    // NoScheme.
    if (c() != kEof && is_ascii_alpha(static_cast<char>(c()))) {
        buffer_.push_back(ascii_lower(static_cast<char>(c())));
        state_ = State::Scheme;
    } else {
        state_ = State::NoScheme;
        --pointer_;
    }
    return std::nullopt;
}

std::optional<std::string> UrlParser::scheme() {
    const int ch = c();
    if (ch != kEof && (is_ascii_alpha(static_cast<char>(ch)) || is_ascii_digit(static_cast<char>(ch)) ||
                       ch == '+' || ch == '-' || ch == '.')) {
        buffer_.push_back(ascii_lower(static_cast<char>(ch)));
        return std::nullopt;
    }
    // The -1 pointer becomes 0 after run's increment, so NoScheme re-reads the input from its
    // first byte.
    if (ch != ':') {
        // Not a scheme after all: start over as a relative reference.
        buffer_.clear();
        state_ = State::NoScheme;
        pointer_ = -1;
        return std::nullopt;
    }
    url_.scheme_ = std::move(buffer_);
    buffer_.clear();
    if (url_.scheme_ == "file") {
        state_ = State::File;
    } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
        state_ = State::SpecialRelativeOrAuthority;
    } else if (special()) {
        state_ = State::SpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
        state_ = State::PathOrAuthority;
        ++pointer_;
    } else {
        url_.opaque_path_ = true;
        state_ = State::OpaquePath;
    }
    return std::nullopt;
}

std::optional<std::string> UrlParser::no_scheme() {
    // A base with an opaque path can only take a fragment-only reference. For example, "#b"
    // against "mailto:a".
    if (base_ == nullptr || (base_->opaque_path_ && c() != '#')) {
        return "relative URL without a usable base";
    }
    if (base_->opaque_path_) {
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = true;
        url_.opaque_path_text_ = base_->opaque_path_text_;
        url_.query_ = base_->query_;
        url_.fragment_ = "";
        state_ = State::Fragment;
    } else {
        state_ = base_->scheme_ == "file" ? State::File : State::Relative;
        --pointer_;
    }
    return std::nullopt;
}

std::optional<std::string> UrlParser::relative() {
    // The scheme is taken from the base before anything else, so special() and is_slash() below
    // reflect the base's scheme.
    url_.scheme_ = base_->scheme_;
    if (is_slash(c())) {
        state_ = State::RelativeSlash;
        return std::nullopt;
    }
    copy_authority_from_base();
    url_.path_segments_ = base_->path_segments_;
    url_.query_ = base_->query_;
    if (c() == '?') {
        url_.query_ = "";
        state_ = State::Query;
    } else if (c() == '#') {
        url_.fragment_ = "";
        state_ = State::Fragment;
    } else if (c() != kEof) {
        url_.query_.reset();
        shorten_path();
        state_ = State::Path;
        --pointer_;
    }
    return std::nullopt;
}

std::optional<std::string> UrlParser::relative_slash() {
    if (special() && (c() == '/' || c() == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
    } else if (c() == '/') {
        state_ = State::Authority;
    } else {
        // A single slash not followed by another keeps the base's authority and starts a new path.
        copy_authority_from_base();
        state_ = State::Path;
        --pointer_;
    }
    return std::nullopt;
}

std::optional<std::string> UrlParser::authority() {
    if (c() == '@') {
        // A second '@' puts "%40" in front of the text gathered since the first one, so the
        // earlier '@' stays part of the credentials.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char ch : buffer_) {
            // Only the first ':' separates the username from the password. Later colons go,
            // percent-encoded, into the password.
            if (ch == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                                   static_cast<unsigned char>(ch), PercentEncodeSet::Userinfo);
        }
        buffer_.clear();
    } else if (ends_authority(c())) {
        if (at_sign_seen_ && buffer_.empty()) return "credentials without a host";
        // Rewinds to just before the host text so the Host state re-reads it. For example, in
        // "user:pw@host/" the pointer at '/' moves back five bytes to '@', and run then advances
        // it to 'h'.
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
    } else {
        buffer_.push_back(static_cast<char>(c()));
    }
    return std::nullopt;
}

std::optional<std::string> UrlParser::host() {
    if (c() == ':' && !inside_brackets_) {
        if (buffer_.empty()) return "port without a host";
        // The second argument is true for non-special schemes. Parsing the host failure is
        // returned as the error text.
        auto parsed = parse_host(buffer_, !special());
        if (!parsed) return parsed.error();
        url_.host_ = std::move(*parsed);
        buffer_.clear();
        state_ = State::Port;
    } else if (ends_authority(c())) {
        --pointer_;
        if (special() && buffer_.empty()) return "missing host";
        auto parsed = parse_host(buffer_, !special());
        if (!parsed) return parsed.error();
        url_.host_ = std::move(*parsed);
        buffer_.clear();
        state_ = State::PathStart;
    } else {
        if (c() == '[') inside_brackets_ = true;
        if (c() == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(c()));
    }
    return std::nullopt;
}

std::optional<std::string> UrlParser::port() {
    if (c() != kEof && is_ascii_digit(static_cast<char>(c()))) {
        buffer_.push_back(static_cast<char>(c()));
        return std::nullopt;
    }
    if (!ends_authority(c())) return "invalid port";
    if (!buffer_.empty()) {
        std::uint32_t value = 0;
        // Checks the range after each digit, so "65536" fails on its last digit before any
        // overflow can occur. Leading zeros are allowed, so "0080" gives 80.
        for (char digit : buffer_) {
            value = value * 10 + static_cast<std::uint32_t>(digit - '0');
            if (value > 65535) return "port out of range";
        }
        const auto* scheme = find_special(url_.scheme_);
        if (scheme != nullptr && scheme->default_port == value) {
            url_.port_.reset();
        } else {
            url_.port_ = static_cast<std::uint16_t>(value);
        }
        buffer_.clear();
    }
    state_ = State::PathStart;
    --pointer_;
    return std::nullopt;
}

std::optional<std::string> UrlParser::file() {
    url_.scheme_ = "file";
    // File URLs always get a host, empty unless one is parsed or copied from the base.
    url_.host_ = "";
    if (c() == '/' || c() == '\\') {
        state_ = State::FileSlash;
        return std::nullopt;
    }
    if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.path_segments_ = base_->path_segments_;
        url_.query_ = base_->query_;
        if (c() == '?') {
            url_.query_ = "";
            state_ = State::Query;
            return std::nullopt;
        }
        if (c() == '#') {
            url_.fragment_ = "";
            state_ = State::Fragment;
            return std::nullopt;
        }
        if (c() == kEof) return std::nullopt;
        url_.query_.reset();
        if (starts_with_windows_drive_letter(from_pointer())) {
            url_.path_segments_.clear();
        } else {
            shorten_path();
        }
    }
    state_ = State::Path;
    --pointer_;
    return std::nullopt;
}

std::optional<std::string> UrlParser::file_slash() {
    if (c() == '/' || c() == '\\') {
        state_ = State::FileHost;
        return std::nullopt;
    }
    if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_segments_.empty() &&
            is_normalized_windows_drive_letter(base_->path_segments_[0])) {
            url_.path_segments_.push_back(base_->path_segments_[0]);
        }
    }
    state_ = State::Path;
    --pointer_;
    return std::nullopt;
}

std::optional<std::string> UrlParser::file_host() {
    const int ch = c();
    if (!(ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#')) {
        buffer_.push_back(static_cast<char>(ch));
        return std::nullopt;
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
        // "file://c:/" names a drive, not a host: the path state takes the buffer.
        state_ = State::Path;
    } else if (buffer_.empty()) {
        url_.host_ = "";
        state_ = State::PathStart;
    } else {
        auto parsed = parse_host(buffer_, false);
        if (!parsed) return parsed.error();
        // "localhost" is stored as an empty host.
        url_.host_ = *parsed == "localhost" ? std::string{} : std::move(*parsed);
        buffer_.clear();
        state_ = State::PathStart;
    }
    return std::nullopt;
}

std::optional<std::string> UrlParser::path_start() {
    if (special()) {
        state_ = State::Path;
        if (c() != '/' && c() != '\\') --pointer_;
    } else if (c() == '?') {
        url_.query_ = "";
        state_ = State::Query;
    } else if (c() == '#') {
        url_.fragment_ = "";
        state_ = State::Fragment;
    } else if (c() != kEof) {
        state_ = State::Path;
        // At end of input for a non-special scheme the state is left as is, so the path stays
        // empty.
        if (c() != '/') --pointer_;
    }
    return std::nullopt;
}

std::optional<std::string> UrlParser::path() {
    const int ch = c();
    if (!(ch == kEof || is_slash(ch) || ch == '?' || ch == '#')) {
        append_byte(buffer_, PercentEncodeSet::Path);
        return std::nullopt;
    }
    auto& segments = url_.path_segments_;
    if (is_double_dot_segment(buffer_)) {
        shorten_path();
        // When ".." or "." ends the path rather than being followed by a slash, an empty segment
        // is added. For example, "/a/b/.." gives "/a/" and "/a/." gives "/a/".
        if (!is_slash(ch)) segments.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
        if (!is_slash(ch)) segments.emplace_back();
    } else {
        if (url_.scheme_ == "file" && segments.empty() && is_windows_drive_letter(buffer_)) {
            // The first segment of a file path, written like "C|", is normalized to "C:".
            buffer_[1] = ':';
        }
        segments.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (ch == '?') {
        url_.query_ = "";
        state_ = State::Query;
    } else if (ch == '#') {
        url_.fragment_ = "";
        state_ = State::Fragment;
    }
    return std::nullopt;
}

std::optional<std::string> UrlParser::opaque_path() {
    const int ch = c();
    if (ch == '?') {
        url_.query_ = "";
        state_ = State::Query;
    } else if (ch == '#') {
        url_.fragment_ = "";
        state_ = State::Fragment;
    } else if (ch == ' ') {
        // A space right before the query or fragment is encoded so that it
        // survives when either is later removed.
        const auto rest = remaining();
        url_.opaque_path_text_ += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
    } else if (ch != kEof) {
        // Bytes other than '?', '#' and space are appended with only the C0 control set applied.
        append_byte(url_.opaque_path_text_, PercentEncodeSet::C0Control);
    }
    return std::nullopt;
}

std::optional<std::string> UrlParser::query() {
    const int ch = c();
    if (ch == '#') {
        url_.fragment_ = "";
        state_ = State::Fragment;
    } else if (ch != kEof) {
        append_byte(*url_.query_, special() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
    }
    return std::nullopt;
}

// ---- Url --------------------------------------------------------------------

Result<Url> Url::parse(std::string_view input, const Url* base) {
    // base may be null, in which case any input without a scheme fails.
    return UrlParser(preprocess(input), base).run();
}

bool Url::is_special() const { return find_special(scheme_) != nullptr; }

std::optional<std::uint16_t> Url::port_or_default() const {
    if (port_) return port_;
    const auto* special = find_special(scheme_);
    return special != nullptr ? special->default_port : std::nullopt;
}

std::string Url::path() const {
    // An opaque path is returned as its raw text. Otherwise each segment is prefixed by '/', so no
    // segments give "" and [""] gives "/".
    if (opaque_path_) return opaque_path_text_;
    std::string out;
    for (const auto& segment : path_segments_) {
        out += '/';
        out += segment;
    }
    return out;
}

// A present but empty query gives "", as does an absent one. The same applies to hash().
std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string{}; }

std::string Url::hash() const {
    return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string{};
}

std::string Url::scheme_host_port() const {
    if (!host_) return {};
    std::string out = scheme_ + "://" + *host_;
    if (port_) out += ":" + std::to_string(*port_);
    return out;
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL's origin is that of the URL it wraps, for web URLs only.
        auto inner = Url::parse(path());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
        return "null";
    }
    // File URLs and non-special schemes all have the opaque origin "null".
    if (scheme_ == "file" || !is_special()) return "null";
    return scheme_host_port();
}

}  // namespace platform
