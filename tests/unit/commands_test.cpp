// The command handler: exact-name dispatch, argument failures, and the page's
// answer to a leave check reaching the waiting guard.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "shell/config/app_context.hpp"
#include "shell/src/answer_channel.hpp"
#include "shell/src/commands.hpp"
#include "shell/src/shell_state.hpp"
#include "tests/unit/fake_window_shell.hpp"

namespace {

using Kind = fake::FakeResponder::Kind;

// Each test gets a new fixture object, so every test starts from a new fake app with a single
// "main" window and a leave counter of 0.
class Commands : public ::testing::Test {
protected:
    // Shell holds the leave-check state, the busy flag and the verifier that the tests read.
    // AppContext is registered next to it for handle_command. The spawn mode is set before any
    // call so the handler's spawned work runs the way `call` expects to wait for.
    void SetUp() override {
        app->registry().manage(std::make_shared<shell::Shell>());
        app->registry().manage(std::make_shared<shell::AppContext>());
        app->add_window("main");
        app->set_spawn_mode(fake::FakeApp::SpawnMode::inline_now);
    }
    // gtest runs TearDown even after a failed ASSERT, so the fake app is always shut down.
    void TearDown() override { app->shutdown(); }

    shell::Shell& shell_state() { return app->state<shell::Shell>(); }

    struct Outcome {
        bool recognised = false;
        std::vector<fake::FakeResponder::Answer> answers;
    };
    // Uses a new responder for every call, so answers never build up across calls. It waits for
    // the fake's spawned work to go idle before it reads the answers, so answers sent from spawned
    // work are counted too. The result pairs handle_command's return value with every answer that
    // was collected.
    Outcome call(std::string command, platform::InvokeArgs args = nlohmann::json::object()) {
        auto responder = std::make_shared<fake::FakeResponder>();
        auto invoke = fake::make_invoke(app, std::move(command), std::move(args), responder);
        bool recognised = shell::handle_command(invoke);
        app->wait_spawned_idle();
        return {recognised, responder->answers()};
    }
    Outcome call_json(std::string command, const char* json_text) {
        // nlohmann::json::parse throws parse_error on malformed text, so the JSON literals in the
        // tests must be well formed.
        return call(std::move(command), nlohmann::json::parse(json_text));
    }

    // Puts a waiting leave check in place, as a guard's start does.
    shell::AnswerReceiver open_check(std::uint32_t counter) {
        // The sender is stored in the Shell's answer slot, together with the counter, while the
        // slot's lock is held. A leave_answer whose request equals that counter can then reach the
        // receiver the test keeps. The lock is released when `answer` goes out of scope, after the
        // receiver has been moved out.
        auto [sender, receiver] = shell::make_answer_channel();
        auto answer = shell_state().answer.lock();
        answer->counter = counter;
        answer->sender = std::move(sender);
        return std::move(receiver);
    }

    std::shared_ptr<fake::FakeApp> app = fake::FakeApp::create();
};

// Only the four lower-case snake_case names are recognised. A change of case, a trailing space, a
// hyphen, the empty string or a plugin-style name falls through, and the responder gets no answer.
TEST_F(Commands, RecognisesTheFourNamesExactly) {
    struct Case {
        const char* name;
        bool recognised;
    };
    const Case cases[] = {
        {"sign_in", true},  {"leave", true},   {"leave_answer", true}, {"model", true},
        {"Leave", false},   {"signIn", false}, {"MODEL", false},       {"leave ", false},
        {"", false},        {"leave-answer", false}, {"plugin:window|close", false},
    };
    app->set_resource_dir(std::nullopt);  // model answers at once with its error
    for (const auto& c : cases) {
        auto outcome = call(c.name);
        EXPECT_EQ(outcome.recognised, c.recognised) << c.name;
        // A recognised call gets exactly one answer, any other none.
        EXPECT_EQ(outcome.answers.size(), c.recognised ? 1u : 0u) << c.name;
    }
}

// Every case gets exactly one error answer whose text names the first bad argument and the reason.
// The u32 bounds show the range check: -1 is below 0, and 4294967296 is one past 4294967295, so
// both fail as "invalid value". 2.5, "3" and null fail as "invalid type" instead.
TEST_F(Commands, ArgumentFailuresAnswerTheReaderTextAndSendNothing) {
    struct Case {
        const char* command;
        platform::InvokeArgs args;
        std::string error;
    };
    const Case cases[] = {
        {"leave", nlohmann::json::object(), "invalid args `target` for command `leave`: command leave missing required key target"},
        {"leave", platform::Bytes{1, 2},
         "invalid args `target` for command `leave`: command leave expected a value for key target but the IPC "
         "call used a bytes payload"},
        {"leave_answer", nlohmann::json{{"unsaved", true}},
         "invalid args `request` for command `leave_answer`: command leave_answer missing required key request"},
        {"leave_answer", nlohmann::json{{"request", -1}, {"unsaved", false}},
         "invalid args `request` for command `leave_answer`: invalid value: integer `-1`, expected u32"},
        {"leave_answer", nlohmann::json{{"request", 4294967296}, {"unsaved", false}},
         "invalid args `request` for command `leave_answer`: invalid value: integer `4294967296`, expected u32"},
        {"leave_answer", nlohmann::json{{"request", 2.5}, {"unsaved", false}},
         "invalid args `request` for command `leave_answer`: invalid type: floating point `2.5`, expected u32"},
        {"leave_answer", nlohmann::json{{"request", "3"}, {"unsaved", false}},
         "invalid args `request` for command `leave_answer`: invalid type: string \"3\", expected u32"},
        {"leave_answer", nlohmann::json{{"request", nullptr}, {"unsaved", false}},
         "invalid args `request` for command `leave_answer`: invalid type: null, expected u32"},
        {"leave_answer", nlohmann::json{{"request", 3}, {"unsaved", 1}},
         "invalid args `unsaved` for command `leave_answer`: invalid type: integer `1`, expected a boolean"},
        {"leave_answer", nlohmann::json{{"request", 3}, {"unsaved", "true"}},
         "invalid args `unsaved` for command `leave_answer`: invalid type: string \"true\", expected a boolean"},
        // The first failing argument answers; the later one is not read.
        {"leave_answer", nlohmann::json{{"request", "3"}, {"unsaved", "true"}},
         "invalid args `request` for command `leave_answer`: invalid type: string \"3\", expected u32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // A new check with counter 3 for each case. Rows with request 3 match it, so in those rows
        // the bad `unsaved` value is the only thing that stops delivery.
        auto receiver = open_check(3);
        auto outcome = call(c.command, c.args);
        ASSERT_EQ(outcome.answers.size(), 1u);
        EXPECT_EQ(outcome.answers[0].kind, Kind::error);
        EXPECT_EQ(outcome.answers[0].error, c.error);
        // A zero duration makes receive_for a poll that does not wait.
        EXPECT_EQ(receiver.receive_for(std::chrono::nanoseconds(0)), std::nullopt) << "nothing reaches the guard";
    }
}

// `delivered` is what the guard should receive: the `unsaved` flag when the request matches the
// counter, and nothing (nullopt) when it does not. Request 6 against counter 7 is dropped.
// 4294967295, the u32 maximum, is still accepted and delivered. Every case answers null, whether
// or not it was delivered.
TEST_F(Commands, LeaveAnswerReachesOnlyTheCheckInFlight) {
    struct Case {
        const char* label;
        std::uint32_t counter;
        std::uint32_t request;
        bool unsaved;
        std::optional<bool> delivered;
    };
    const Case cases[] = {
        {"current check, unsaved", 7, 7, true, true},
        {"current check, nothing unsaved", 7, 7, false, false},
        {"older check", 7, 6, true, std::nullopt},
        {"largest number", 4294967295u, 4294967295u, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto receiver = open_check(c.counter);
        auto outcome = call("leave_answer", nlohmann::json{{"request", c.request}, {"unsaved", c.unsaved}});
        ASSERT_EQ(outcome.answers.size(), 1u);
        EXPECT_EQ(outcome.answers[0].kind, Kind::null);
        EXPECT_EQ(receiver.receive_for(std::chrono::nanoseconds(0)), c.delivered);
        // An answer never advances the counter; only starting a guard raises it.
        EXPECT_EQ(shell_state().answer.lock()->counter, c.counter);
    }
}

// With no check open the counter is 0 and no sender is stored. A request of 0 matches that counter
// and still answers null, with nothing to deliver to.
TEST_F(Commands, LeaveAnswerWithoutACheckAnswersNull) {
    auto outcome = call_json("leave_answer", R"({"request": 0, "unsaved": true})");
    ASSERT_EQ(outcome.answers.size(), 1u);
    EXPECT_EQ(outcome.answers[0].kind, Kind::null);
}

TEST_F(Commands, LeaveAnswerAfterTheWaiterLeftAnswersNull) {
    std::optional<shell::AnswerReceiver> receiver = open_check(9);
    // A send that has no live receiver must still leave the command answering null, not an error.
    receiver.reset();  // the waiter gave up; its sender is still stored
    auto outcome = call_json("leave_answer", R"({"request": 9, "unsaved": true})");
    ASSERT_EQ(outcome.answers.size(), 1u);
    EXPECT_EQ(outcome.answers[0].kind, Kind::null);
}

// Targets match only exactly: a change of case, the empty string, a trailing space, upper case,
// and an underscore where "signed-out" has a hyphen are all rejected with "no such place: "
// followed by the target.
TEST_F(Commands, LeaveTargetsAreExact) {
    for (const char* target : {"Patients", "", "patients ", "LOCAL", "signed_out"}) {
        auto outcome = call("leave", nlohmann::json{{"target", target}});
        ASSERT_EQ(outcome.answers.size(), 1u) << target;
        EXPECT_EQ(outcome.answers[0].error, std::string("no such place: ") + target);
        // No guard started: nothing asked of the page, the state untouched.
        EXPECT_FALSE(shell_state().busy.load());
        EXPECT_EQ(shell_state().answer.lock()->counter, 0u);
        // No scripts on the main window shows the page was never asked anything.
        EXPECT_TRUE(app->fake_window("main")->scripts().empty());
    }
}

// The counter carries over between loop passes, so each target expects one more than the value the
// previous target left.
TEST_F(Commands, LeaveStartsTheGuardAndAnswersBeforeThePage) {
    for (const char* target : {"patients", "signed-out", "local"}) {
        const std::uint32_t before = shell_state().answer.lock()->counter;
        auto outcome = call("leave", nlohmann::json{{"target", target}});
        ASSERT_EQ(outcome.answers.size(), 1u) << target;
        EXPECT_EQ(outcome.answers[0].kind, Kind::null) << target;
        // The guard asked the page and waits for it.
        EXPECT_TRUE(shell_state().busy.load()) << target;
        EXPECT_EQ(shell_state().answer.lock()->counter, before + 1) << target;
        // The page has nothing unsaved: the guard runs the action and frees itself.
        call_json("leave_answer", (R"({"request": )" + std::to_string(before + 1) + R"(, "unsaved": false})").c_str());
        // Polls for up to 500 × 10 ms, about 5 seconds, for the guard to clear busy, then stops.
        for (int i = 0; i < 500 && shell_state().busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(shell_state().busy.load()) << target;
    }
}

// Each sign_in answers null and opens a URL. Two calls opening different URLs, with a verifier
// still stored afterwards, shows the second call built a new challenge.
TEST_F(Commands, SignInOpensTheStartPageAndAnswersNull) {
    auto first = call("sign_in");
    auto second = call("sign_in");
    ASSERT_EQ(first.answers.size(), 1u);
    EXPECT_EQ(first.answers[0].kind, Kind::null);
    ASSERT_EQ(second.answers.size(), 1u);
    EXPECT_EQ(second.answers[0].kind, Kind::null);
    // The second start replaced the first verifier: two different challenges.
    const auto opened = app->opened_urls();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[0], opened[1]);
    EXPECT_TRUE(shell_state().verifier.lock()->has_value());
}

}  // namespace
