/*
 * Exercises platform::Result and platform::Status through small fallible helpers chained with
 * MORVANE_TRY. parse_digit and open_missing are the failing leaves; sum_of, doubled_sum,
 * check_file and check_twice wrap them so that each value or error passes through the macro more
 * than once. The tests then check that a value comes out whole, that the first error wins, and
 * that a system error keeps its call name and errno all the way up.
 */
#include "platform/result.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

platform::Result<int> parse_digit(char c) {
    // The char is appended to the message, so 'x' gives "not a digit: x", the exact text the table
    // below expects.
    if (c < '0' || c > '9') return platform::make_error(std::string("not a digit: ") + c);
    return c - '0';
}

// Builds a failure from a message, the failing call's name and an errno; the test below shows the
// message gains the errno's text after a colon.
platform::Result<int> open_missing() { return platform::system_error("cannot open plan.json", "open", ENOENT); }

// Two steps, so a value and an error each pass through MORVANE_TRY twice.
platform::Result<int> sum_of(char a, char b) { return MORVANE_TRY(parse_digit(a)) + MORVANE_TRY(parse_digit(b)); }
platform::Result<int> doubled_sum(char a, char b) { return 2 * MORVANE_TRY(sum_of(a, b)); }
platform::Status check_file() {
    MORVANE_TRY(open_missing());
    return {};
}
platform::Status check_twice() {
    MORVANE_TRY(check_file());
    return {};
}

// Traced: '3' and '4' give 3 + 4 = 7 in sum_of, and doubled_sum gives 14. With 'x' and 'y', the
// error from 'x' is returned, so the second digit's error never shows.
TEST(Result, TryPassesValuesAndTheFirstErrorUp) {
    struct Case {
        char a, b;
        bool ok;
        int value;
        std::string error;
    };
    const Case cases[] = {
        {'3', '4', true, 14, ""},
        {'x', '4', false, 0, "not a digit: x"},
        {'3', 'y', false, 0, "not a digit: y"},
        {'x', 'y', false, 0, "not a digit: x"},  // the first error stops the work
    };
    for (const Case& c : cases) {
        auto result = doubled_sum(c.a, c.b);
        ASSERT_EQ(result.has_value(), c.ok) << c.a << c.b;
        if (c.ok) {
            EXPECT_EQ(*result, c.value);
        } else {
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

// Two MORVANE_TRY levels sit between open_missing and the caller, so this proves the failure's
// fields are carried along, not just its text.
TEST(Result, ASystemCallsNameAndErrnoReachTheTopAsData) {
    platform::Status status = check_twice();
    ASSERT_FALSE(status);
    // The text is the given message, a colon, and the system's description of ENOENT.
    EXPECT_EQ(status.error(), "cannot open plan.json: No such file or directory");
    ASSERT_NE(status.failure().system_call, nullptr);
    EXPECT_STREQ(status.failure().system_call, "open");
    EXPECT_EQ(status.failure().code, ENOENT);
}

}  // namespace
