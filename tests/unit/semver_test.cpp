/*
 * Checks platform::SemVer against the semantic versioning rules: parse must split valid texts into
 * core numbers, pre-release and build identifiers and render them back unchanged, and must refuse
 * invalid texts with a message naming the fault. The ordering tests compare parsed values with
 * <=>, <, > and ==, using the parsed helper so that one bad text fails its case without stopping
 * the remaining comparisons.
 */
#include "platform/standards/semver.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::SemVer;

// On a parse failure this records a test failure with the error text and returns a default SemVer,
// so the calling comparison still runs rather than dereferencing an empty result.
SemVer parsed(const std::string& text) {
    auto version = SemVer::parse(text);
    EXPECT_TRUE(version.has_value()) << text << ": " << (version ? "" : version.error());
    return version ? *version : SemVer{};
}

struct ValidCase {
    std::string text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre_release;
    std::vector<std::string> build_metadata;
};

// Every text must survive to_string unchanged, so the parser may not normalise anything;
// 18446744073709551615 is UINT64_MAX, the largest major number that fits.
TEST(SemVer, ParsesValidTextsAndRendersThemAgain) {
    const std::vector<ValidCase> cases = {
        {"1.0.776", 1, 0, 776, {}, {}},
        {"0.0.0", 0, 0, 0, {}, {}},
        {"10.20.30", 10, 20, 30, {}, {}},
        {"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
        {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
        {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
        {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, {}},
        {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
        {"1.0.0-alpha+001", 1, 0, 0, {"alpha"}, {"001"}},
        {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
        {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
        {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, {"21AF26D3----117B344092BD"}},
        {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},
        {"18446744073709551615.0.0", UINT64_MAX, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto version = SemVer::parse(c.text);
        // ASSERT ends only this iteration's checks, since SCOPED_TRACE labels each case with its
        // text.
        ASSERT_TRUE(version.has_value()) << version.error();
        EXPECT_EQ(version->major, c.major);
        EXPECT_EQ(version->minor, c.minor);
        EXPECT_EQ(version->patch, c.patch);
        EXPECT_EQ(version->pre_release, c.pre_release);
        EXPECT_EQ(version->build_metadata, c.build_metadata);
        EXPECT_EQ(version->to_string(), c.text);
    }
}

struct InvalidCase {
    std::string text;
    std::string error_part;  // what the error text must name
};

// Only a part of the error is matched, so the wording around the named fault may change freely.
// Note that "-1.2.3" and "1.2.-3" are expected to give different messages, and
// "18446744073709551616" is one above UINT64_MAX, hence "too large".
TEST(SemVer, RefusesInvalidTextsNamingTheFault) {
    const std::vector<InvalidCase> cases = {
        {"", "MAJOR.MINOR.PATCH"},
        {"1", "MAJOR.MINOR.PATCH"},
        {"1.2", "MAJOR.MINOR.PATCH"},
        {"1.2.3.4", "MAJOR.MINOR.PATCH"},
        {"01.1.1", "leading zero"},
        {"1.01.1", "leading zero"},
        {"1.1.01", "leading zero"},
        {"1.2.3-01", "leading zero"},
        {"1.2.3-alpha.01", "leading zero"},
        {"1.2.3-", "empty pre-release identifier"},
        {"1.2.3-alpha..1", "empty pre-release identifier"},
        {"1.2.3-alpha.", "empty pre-release identifier"},
        {"1.2.3+", "empty build metadata identifier"},
        {"1.2.3+build..1", "empty build metadata identifier"},
        {"1.2.3-alpha_beta", "outside [0-9A-Za-z-]"},
        {"1.2.3+b\xc3\xa9ta", "outside [0-9A-Za-z-]"},
        {"1.2.3-alpha+beta+gamma", "outside [0-9A-Za-z-]"},
        {"v1.2.3", "not a number"},
        {" 1.2.3", "not a number"},
        {"1.2.3 ", "not a number"},
        {"1..3", "empty numeric identifier"},
        {"-1.2.3", "MAJOR.MINOR.PATCH"},
        {"1.2.-3", "empty numeric identifier"},
        {"18446744073709551616.0.0", "too large"},
        {"1.99999999999999999999.0", "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto version = SemVer::parse(c.text);
        ASSERT_FALSE(version.has_value());
        EXPECT_NE(version.error().find(c.error_part), std::string::npos) << version.error();
    }
}

// Every ordered pair is compared, 14 × 14 = 196 checks, so a <=> b must match the order of the
// list indices: equal on the diagonal, and both directions off it. For example, beta.2 ranks below
// beta.11 because those identifiers are numeric.
TEST(SemVer, PrecedenceFollowsTheOrderingRules) {
    // Each text ranks strictly below the next one.
    const std::vector<std::string> chain = {
        "0.9.9",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.1",
        "1.0.776",
        "1.1.0",
        "2.0.0",
        "10.0.0",
    };
    for (std::size_t i = 0; i < chain.size(); ++i) {
        for (std::size_t j = 0; j < chain.size(); ++j) {
            SCOPED_TRACE(chain[i] + " vs " + chain[j]);
            const auto a = parsed(chain[i]);
            const auto b = parsed(chain[j]);
            // Comparing index orderings gives strong_ordering, so SemVer's <=> has to give
            // strong_ordering too for this to compile and compare equal.
            EXPECT_EQ(a <=> b, i <=> j);
        }
    }
}

// Each pair is checked both ways, with < and with >, so the operators are tested separately from
// <=>.
TEST(SemVer, IdentifierComparisonEdgeCases) {
    struct Case {
        std::string lower, higher;
    };
    const std::vector<Case> cases = {
        // Numeric identifiers compare as numbers, also beyond 64 bits.
        {"1.0.0-9", "1.0.0-10"},
        {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
        // Numeric ranks below alphanumeric, even when the text sorts otherwise.
        {"1.0.0-999", "1.0.0-0a"},
        {"1.0.0-1", "1.0.0--"},
        // Alphanumeric identifiers compare in ASCII order: upper case first.
        {"1.0.0-Beta", "1.0.0-alpha"},
        {"1.0.0-alpha", "1.0.0-alpha-"},
        // Core numbers compare as numbers, not text.
        {"2.0.0", "11.0.0"},
        {"1.0.18446744073709551614", "1.0.18446744073709551615"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lower + " < " + c.higher);
        EXPECT_LT(parsed(c.lower), parsed(c.higher));
        EXPECT_GT(parsed(c.higher), parsed(c.lower));
    }
}

// Build metadata must be dropped by both <=> and ==, even when the metadata texts differ in
// length.
TEST(SemVer, BuildMetadataDoesNotAffectPrecedence) {
    const std::vector<std::pair<std::string, std::string>> equal = {
        {"1.0.0", "1.0.0+build.1"},
        {"1.0.0+a", "1.0.0+b"},
        {"1.0.0-rc.1+x", "1.0.0-rc.1+y.z"},
    };
    for (const auto& [a, b] : equal) {
        SCOPED_TRACE(a + " == " + b);
        EXPECT_EQ(parsed(a) <=> parsed(b), std::strong_ordering::equal);
        EXPECT_EQ(parsed(a), parsed(b));
    }
}

}  // namespace
