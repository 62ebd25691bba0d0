#include "platform/standards/urlpattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <utility>

#include "platform/standards/ecmascript_regexp.hpp"
#include "platform/standards/url.hpp"
#include "platform/standards/urlpattern_canon.hpp"
#include "platform/standards/urlpattern_syntax.hpp"

namespace platform {
namespace {

using urlpattern::EncodingCallback;
using urlpattern::Options;

struct SchemeDefaultPort {
    std::string_view scheme;
    std::string_view port;  // empty: none
};

constexpr std::array<SchemeDefaultPort, 6> special_schemes{{
    {"ftp", "21"},
    {"file", ""},
    {"http", "80"},
    {"https", "443"},
    {"ws", "80"},
    {"wss", "443"},
}};

// Bounds the work of one match. A component's regexp group can backtrack
// without end on a long address; running out counts as no match, so an
// access check fails closed.
constexpr std::uint32_t match_limit = 1'000'000;

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// A compiled component expression with ECMAScript's reading of the syntax
// that the generated expressions and regexp groups use: "$" only at the very
// end, "[]" and "[^]" as empty and full classes, "\u" escapes, and "." not
// matching line terminators. PCRE2 rather than std::regex: libstdc++'s
// matcher recurses once per character and overflows the stack on an address
// of some 100 KB, where PCRE2 keeps its backtracking on the heap.
class ComponentRegex {
public:
    static Result<ComponentRegex> compile(const std::string& source) {
        std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
        if (!context) return make_error("out of memory");
        pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
        pcre2_set_compile_extra_options(context.get(), PCRE2_EXTRA_ALT_BSUX);
        constexpr std::uint32_t options = PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY | PCRE2_ALLOW_EMPTY_CLASS |
                                          PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
        int error_code = 0;
        PCRE2_SIZE error_offset = 0;
        std::unique_ptr<pcre2_code, CodeDeleter> code(
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &error_code,
                          &error_offset, context.get()));
        if (!code) {
            std::array<PCRE2_UCHAR, 256> message{};
            pcre2_get_error_message(error_code, message.data(), message.size());
            return make_error("invalid regular expression: " +
                              std::string(reinterpret_cast<const char*>(message.data())));
        }
        std::unique_ptr<pcre2_match_context, MatchContextDeleter> match_context(pcre2_match_context_create(nullptr));
        if (!match_context) return make_error("out of memory");
        pcre2_set_match_limit(match_context.get(), match_limit);
        return ComponentRegex(std::move(code), std::move(match_context));
    }

    // Safe from several threads at once: the code and the match context are
    // only read; each call has its own match data.
    bool matches(std::string_view subject) const {
        std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
            pcre2_match_data_create_from_pattern(code_.get(), nullptr));
        if (!data) return false;
        const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                   0, data.get(), match_context_.get());
        return rc >= 0;
    }

private:
    ComponentRegex(std::unique_ptr<pcre2_code, CodeDeleter> code,
                   std::unique_ptr<pcre2_match_context, MatchContextDeleter> match_context)
        : code_(std::move(code)), match_context_(std::move(match_context)) {}

    std::unique_ptr<pcre2_code, CodeDeleter> code_;
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> match_context_;
};

struct Component {
    std::string pattern;  // normalised pattern string
    ComponentRegex regex;
    bool matches_anything;  // a lone "*": no need to run the expression

    bool matches(std::string_view value) const { return matches_anything || regex.matches(value); }
};

Result<Component> compile_component(std::string_view name, std::string_view input, const EncodingCallback& encode,
                                    const Options& options) {
    const auto fail = [&](const std::string& why) {
        return make_error(std::string(name) + " pattern \"" + std::string(input) + "\": " + why);
    };
    auto parts = urlpattern::parse_pattern_string(input, options, encode);
    if (!parts) return fail(parts.error());
    for (const urlpattern::Part& part : *parts) {
        if (part.type != urlpattern::PartType::Regexp) continue;
        if (Status checked = check_ecmascript_unicode_regexp(part.value); !checked) return fail(checked.error());
    }
    auto regex = ComponentRegex::compile(urlpattern::generate_regular_expression(*parts, options));
    if (!regex) return fail(regex.error());
    const bool lone_wildcard = parts->size() == 1 && parts->front().type == urlpattern::PartType::FullWildcard &&
                               parts->front().modifier == urlpattern::Modifier::None &&
                               parts->front().prefix.empty() && parts->front().suffix.empty();
    return Component{urlpattern::generate_pattern_string(*parts, options), std::move(*regex), lone_wildcard};
}

bool matches_special_scheme(const Component& protocol) {
    for (const auto& special : special_schemes)
        if (protocol.matches(special.scheme)) return true;
    return false;
}

Result<bool> protocol_pattern_is_special(std::string_view protocol) {
    auto component = compile_component("protocol", protocol, urlpattern::canonicalize_protocol,
                                       urlpattern::default_options());
    if (!component) return Error{component.error()};
    return matches_special_scheme(*component);
}

std::string strip_prefix(std::string text, char c) {
    if (!text.empty() && text.front() == c) text.erase(0, 1);
    return text;
}

std::string strip_suffix(std::string text, char c) {
    if (!text.empty() && text.back() == c) text.pop_back();
    return text;
}

}  // namespace

struct UrlPattern::Compiled {
    std::string source;
    Component protocol;
    Component username;
    Component password;
    Component hostname;
    Component port;
    Component pathname;
    Component search;
    Component hash;
};

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
    auto init = split(pattern);
    if (!init) return Error{init.error()};
    return from_components(*init, std::string(pattern));
}

Result<UrlPatternInit> UrlPattern::split(std::string_view pattern) {
    auto init = urlpattern::parse_constructor_string(pattern, protocol_pattern_is_special);
    if (!init) return Error{init.error()};
    if (!init->protocol) return make_error("no protocol, and there is no base URL to take one from");
    return init;
}

Result<UrlPattern> UrlPattern::from_components(const UrlPatternInit& init, std::string source) {
    const auto given = [](const std::optional<std::string>& value) { return value.value_or("*"); };
    const std::string protocol = init.protocol ? strip_suffix(*init.protocol, ':') : "*";
    const std::string hostname = given(init.hostname);
    const std::string search = init.search ? strip_prefix(*init.search, '?') : "*";
    const std::string hash = init.hash ? strip_prefix(*init.hash, '#') : "*";

    using namespace urlpattern;
    const Options defaults = default_options();
    auto protocol_component = compile_component("protocol", protocol, canonicalize_protocol, defaults);
    if (!protocol_component) return Error{protocol_component.error()};

    // A special scheme's default port written out is no port, as in an
    // address. Both texts are compared as given, before anything compiles:
    // only "http" with "80" (and so on) qualifies, while "HTTP", "{http}",
    // "0080" or "{80}" keep their port, which then matches no address with
    // a default port, since an address drops its default port.
    std::string port = given(init.port);
    for (const auto& special : special_schemes) {
        if (protocol == special.scheme && !special.port.empty() && port == special.port) port.clear();
    }
    auto username_component = compile_component("username", given(init.username), canonicalize_username, defaults);
    if (!username_component) return Error{username_component.error()};
    auto password_component = compile_component("password", given(init.password), canonicalize_password, defaults);
    if (!password_component) return Error{password_component.error()};
    auto hostname_component =
        compile_component("hostname", hostname,
                          hostname_pattern_is_ipv6(hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname,
                          hostname_options());
    if (!hostname_component) return Error{hostname_component.error()};
    auto port_component = compile_component("port", port, canonicalize_port, defaults);
    if (!port_component) return Error{port_component.error()};
    // Only a special scheme has hierarchical paths, where "/" separates
    // segments and a group may take the "/" before it.
    const bool special = matches_special_scheme(*protocol_component);
    auto pathname_component =
        special ? compile_component("pathname", given(init.pathname), canonicalize_pathname, pathname_options())
                : compile_component("pathname", given(init.pathname), canonicalize_opaque_pathname, defaults);
    if (!pathname_component) return Error{pathname_component.error()};
    auto search_component = compile_component("search", search, canonicalize_search, defaults);
    if (!search_component) return Error{search_component.error()};
    auto hash_component = compile_component("hash", hash, canonicalize_hash, defaults);
    if (!hash_component) return Error{hash_component.error()};

    return UrlPattern(std::make_shared<const Compiled>(Compiled{
        std::move(source), std::move(*protocol_component), std::move(*username_component),
        std::move(*password_component), std::move(*hostname_component), std::move(*port_component),
        std::move(*pathname_component), std::move(*search_component), std::move(*hash_component)}));
}

bool UrlPattern::test(std::string_view address) const {
    auto url = Url::parse(address);
    return url && test(*url);
}

// Components are tried from the protocol on and the first mismatch ends the
// test, so an address of another origin never reaches the path expression.
bool UrlPattern::test(const Url& url) const {
    const Compiled& c = *compiled_;
    return c.protocol.matches(url.scheme()) && c.username.matches(url.username()) &&
           c.password.matches(url.password()) && c.hostname.matches(url.host().value_or("")) &&
           c.port.matches(url.port() ? std::to_string(*url.port()) : std::string()) &&
           c.pathname.matches(url.path()) && c.search.matches(url.query().value_or("")) &&
           c.hash.matches(url.fragment().value_or(""));
}

const std::string& UrlPattern::source() const { return compiled_->source; }
const std::string& UrlPattern::protocol() const { return compiled_->protocol.pattern; }
const std::string& UrlPattern::username() const { return compiled_->username.pattern; }
const std::string& UrlPattern::password() const { return compiled_->password.pattern; }
const std::string& UrlPattern::hostname() const { return compiled_->hostname.pattern; }
const std::string& UrlPattern::port() const { return compiled_->port.pattern; }
const std::string& UrlPattern::pathname() const { return compiled_->pathname.pattern; }
const std::string& UrlPattern::search() const { return compiled_->search.pattern; }
const std::string& UrlPattern::hash() const { return compiled_->hash.pattern; }

UrlPattern::UrlPattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::UrlPattern(const UrlPattern&) = default;
UrlPattern& UrlPattern::operator=(const UrlPattern&) = default;
UrlPattern::~UrlPattern() = default;

}  // namespace platform
