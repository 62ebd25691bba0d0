/*
 * Parses, prints and orders semantic versions. parse() cuts the text at the first '+' into build
 * metadata, then at the first '-' into a pre-release, and splits the rest into three numbers. Each
 * part is checked, and the first problem is reported with the whole text quoted. to_string()
 * writes the parts back in the same layout, and operator<=> ranks by the three numbers, then by
 * the pre-release identifiers.
 */
#include "platform/standards/semver.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/standards/split.hpp"

namespace platform {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }


Error invalid(std::string_view text, std::string_view why) {
    return make_error("invalid semantic version \"" + std::string(text) + "\": " + std::string(why));
}

// A numeric identifier: "0", or digits without a leading zero, within 64 bits.
std::optional<std::string> numeric_problem(std::string_view part) {
    // "0" passes, "01" is refused for its leading zero, and "1a" is refused as not a number.
    if (part.empty()) return "empty numeric identifier";
    if (!all_digits(part)) return "\"" + std::string(part) + "\" is not a number";
    if (part.size() > 1 && part.front() == '0') return "\"" + std::string(part) + "\" has a leading zero";
    return std::nullopt;
}

// Overflow is left to from_chars: "18446744073709551616" has no leading zero but exceeds 64 bits,
// so ec is set and the part is reported as too large.
Result<std::uint64_t> parse_core_number(std::string_view whole, std::string_view part, std::string_view name) {
    if (auto problem = numeric_problem(part)) return invalid(whole, std::string(name) + ": " + *problem);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size())
        return invalid(whole, std::string(name) + " \"" + std::string(part) + "\" is too large");
    return value;
}

// Dot-separated identifiers of a pre-release (`numeric_rules`) or of build metadata.
Result<std::vector<std::string>> parse_identifiers(std::string_view whole, std::string_view text,
                                                   std::string_view name, bool numeric_rules) {
    std::vector<std::string> identifiers;
    for (const auto part : split(text, '.')) {
        if (part.empty()) return invalid(whole, "empty " + std::string(name) + " identifier");
        if (!std::all_of(part.begin(), part.end(), is_identifier_char))
            return invalid(whole, std::string(name) + " identifier \"" + std::string(part) +
                                      "\" has a character outside [0-9A-Za-z-]");
        // The leading-zero rule applies only to all-digit pre-release identifiers: "-01" is
        // refused, while "-0a" and build "+01" pass.
        if (numeric_rules && all_digits(part) && part.size() > 1 && part.front() == '0')
            return invalid(whole, std::string(name) + " identifier \"" + std::string(part) + "\" has a leading zero");
        identifiers.emplace_back(part);
    }
    return identifiers;
}

// Dots go only between parts, so {"alpha", "1"} becomes "alpha.1".
std::string join_dots(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '.';
        out += part;
    }
    return out;
}

// Numeric identifiers have no leading zeros, so the longer one is larger and
// equal lengths compare as text; this never overflows, whatever the length.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // "10" ranks above "9" by length, and "12" below "21" by text.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) return compare_numeric(a, b);
    // A numeric identifier ranks below any alphanumeric one, so "1" < "alpha".
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;  // ASCII order
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    std::string_view rest = text;
    std::string_view build;
    bool has_build = false;
    // The '+' split comes first because build metadata may contain '-', as in "1.0.0+build-5", and
    // that '-' must not start a pre-release.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        has_build = true;
    }
    std::string_view pre;
    bool has_pre = false;
    // The core holds no '-', so the first one starts the pre-release, which may hold more.
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre = true;
    }

    const auto core = split(rest, '.');
    if (core.size() != 3) return invalid(text, "expected MAJOR.MINOR.PATCH");

    SemVer version;
    auto major = parse_core_number(text, core[0], "major");
    // The numbers are checked in order, so the first bad one is reported; only its message is
    // carried into the new Error.
    if (!major) return Error{major.error()};
    auto minor = parse_core_number(text, core[1], "minor");
    if (!minor) return Error{minor.error()};
    auto patch = parse_core_number(text, core[2], "patch");
    if (!patch) return Error{patch.error()};
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;

    // has_pre records a '-' even when nothing follows it, so the text after the '-' is always
    // checked.
    if (has_pre) {
        auto identifiers = parse_identifiers(text, pre, "pre-release", true);
        if (!identifiers) return Error{identifiers.error()};
        version.pre_release = std::move(*identifiers);
    }
    if (has_build) {
        auto identifiers = parse_identifiers(text, build, "build metadata", false);
        if (!identifiers) return Error{identifiers.error()};
        version.build_metadata = std::move(*identifiers);
    }
    return version;
}

// The '-' and '+' sections are left out when their lists are empty; parsing "1.2.3-rc.1+b7" and
// printing the result gives the same text.
std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre_release.empty()) out += '-' + join_dots(pre_release);
    if (!build_metadata.empty()) out += '+' + join_dots(build_metadata);
    return out;
}

// Build metadata is never compared, so "1.0.0+a" and "1.0.0+b" are equivalent.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A pre-release ranks below the release it leads up to.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() <=> b.pre_release.empty();
    // Identifiers compare in pairs, and when one list is a prefix of the other the shorter ranks
    // lower: "alpha" < "alpha.1" < "alpha.beta" < "beta".
    const auto common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i)
        if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace platform
