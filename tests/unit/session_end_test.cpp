// The end of the desktop session and the system's shutdown over D-Bus: which
// signal stands for which quit, and the two sources against stand-in managers
// on a bus daemon of the test's own (real GDBus on both ends): the answer is
// out before the quit event is handed on, only the name's current owner is
// heard, a new owner is registered with, and no bus or no manager is silent.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/session_end.hpp"
#include "platform/desktop/session_manager_client.hpp"
#include "platform/desktop/shutdown_watch.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/quit_events.hpp"
#include "tests/unit/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
namespace qe = platform::quit_events;
namespace se = platform::session_end;
using platform::GObjectPtr;

// ---- which signal stands for which quit --------------------------------------------

enum class Manager { session, login };

// parameters null means no GVariant at all, which is not the same as "()". confirm says whether
// the step asks for an answer to the manager, and reason says which quit event, if any, it
// produces.
struct StepCase {
    const char* name;
    Manager manager;
    const char* signal;
    const char* parameters;  // GVariant text; null for no parameters at all
    bool confirm;
    std::optional<qe::FourCharCode> reason;  // none: no quit

    // Shows only the case name in gtest output.
    friend void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }
};

class SessionEndSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(SessionEndSteps, EachSignalStandsForItsStep) {
    const StepCase& c = GetParam();
    // g_variant_new_parsed returns a floating reference; ref_sink takes ownership, so g_autoptr
    // can free it at scope end.
    g_autoptr(GVariant) parameters =
        c.parameters != nullptr ? g_variant_ref_sink(g_variant_new_parsed(c.parameters)) : nullptr;
    // Each signal is given to the step function of the manager named in the case, so the cases can
    // show that each manager ignores the other's signals.
    const se::Step step = c.manager == Manager::session ? se::session_manager_step(c.signal, parameters)
                                                        : se::login_manager_step(c.signal, parameters);
    EXPECT_EQ(step.confirm, c.confirm);
    ASSERT_EQ(step.quit.has_value(), c.reason.has_value());
    if (c.reason) {
        EXPECT_EQ(step.quit->event_class, qe::core_event_class);
        EXPECT_EQ(step.quit->event_id, qe::quit_application);
        // The quit event carries exactly one attribute, quit_reason.
        EXPECT_EQ(step.quit->attributes, (std::map<qe::FourCharCode, qe::FourCharCode>{{qe::quit_reason, *c.reason}}));
    }
}

// The forced flag 1 is treated like 0. The parameter shape must match exactly, so a text flag, a
// missing flag, two flags, an unwrapped value or no tuple at all gives neither an answer nor a
// quit. Signal names are case-sensitive, and PrepareForShutdown with false means no quit.
INSTANTIATE_TEST_SUITE_P(
    Signals, SessionEndSteps,
    ::testing::Values(
        StepCase{"query_end_session", Manager::session, "QueryEndSession", "(uint32 0,)", true, std::nullopt},
        StepCase{"query_end_session_forced", Manager::session, "QueryEndSession", "(uint32 1,)", true, std::nullopt},
        StepCase{"end_session", Manager::session, "EndSession", "(uint32 0,)", true, qe::log_out},
        StepCase{"end_session_forced", Manager::session, "EndSession", "(uint32 1,)", true, qe::log_out},
        StepCase{"stop", Manager::session, "Stop", "()", false, qe::log_out},
        StepCase{"cancel_end_session", Manager::session, "CancelEndSession", "()", false, std::nullopt},
        StepCase{"query_end_session_of_a_text", Manager::session, "QueryEndSession", "('0',)", false, std::nullopt},
        StepCase{"end_session_of_a_text", Manager::session, "EndSession", "('0',)", false, std::nullopt},
        StepCase{"end_session_without_flags", Manager::session, "EndSession", "()", false, std::nullopt},
        StepCase{"end_session_with_two_flags", Manager::session, "EndSession", "(uint32 0, uint32 0)", false,
                 std::nullopt},
        StepCase{"end_session_unwrapped", Manager::session, "EndSession", "uint32 0", false, std::nullopt},
        StepCase{"end_session_without_parameters", Manager::session, "EndSession", nullptr, false, std::nullopt},
        StepCase{"stop_with_flags", Manager::session, "Stop", "(uint32 0,)", false, std::nullopt},
        StepCase{"lower_case_end_session", Manager::session, "endsession", "(uint32 0,)", false, std::nullopt},
        StepCase{"shutdown_to_the_session_client", Manager::session, "PrepareForShutdown", "(true,)", false,
                 std::nullopt},
        StepCase{"prepare_for_shutdown", Manager::login, "PrepareForShutdown", "(true,)", false, qe::shut_down},
        StepCase{"shutdown_called_off", Manager::login, "PrepareForShutdown", "(false,)", false, std::nullopt},
        StepCase{"shutdown_of_a_number", Manager::login, "PrepareForShutdown", "(uint32 1,)", false, std::nullopt},
        StepCase{"shutdown_of_a_text", Manager::login, "PrepareForShutdown", "('true',)", false, std::nullopt},
        StepCase{"shutdown_unwrapped", Manager::login, "PrepareForShutdown", "true", false, std::nullopt},
        StepCase{"shutdown_without_argument", Manager::login, "PrepareForShutdown", "()", false, std::nullopt},
        StepCase{"prepare_for_sleep", Manager::login, "PrepareForSleep", "(true,)", false, std::nullopt},
        StepCase{"end_session_to_the_login_watch", Manager::login, "EndSession", "(uint32 0,)", false,
                 std::nullopt}),
    [](const ::testing::TestParamInfo<StepCase>& param_info) { return std::string(param_info.param.name); });

// ---- real D-Bus -----------------------------------------------------------------------

// Runs the default main context until `done` holds or `limit` has passed.
template <class Predicate>
bool spin_until(Predicate done, std::chrono::milliseconds limit = 10s) {
    // done is checked before the deadline, so a condition that already holds returns true even
    // with a zero limit. Each pass runs one non-blocking iteration and then sleeps 1 ms, so the
    // loop does not spin the CPU. It returns false once the limit has passed.
    for (auto until = std::chrono::steady_clock::now() + limit; !done();) {
        if (std::chrono::steady_clock::now() > until) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The predicate never holds, so this always runs the full span, and the false result is dropped.
// It gives late messages time to arrive before a test checks that nothing happened.
void spin_for(std::chrono::milliseconds span) {
    spin_until([] { return false; }, span);
}

// A bus daemon of the test's own, in a folder of its own, ended with the test.
class PrivateBusDaemon {
public:
    // Starts dbus-daemon without forking, on a socket in the given folder. --print-address=1
    // writes the bus address to stdout, and the first line read from it, a blocking read, becomes
    // address_. Spawn failure or an empty stdout throws.
    explicit PrivateBusDaemon(const std::filesystem::path& folder) {
        const std::string listen = "--address=unix:dir=" + folder.string();
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", listen.c_str(), nullptr};
        GError* error = nullptr;
        process_.reset(g_subprocess_newv(
            argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
            &error));
        if (!process_) throw std::runtime_error(error->message);
        GObjectPtr<GDataInputStream> lines(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
        g_autofree char* line = g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr);
        if (line == nullptr) throw std::runtime_error("the bus daemon printed no address");
        address_ = line;
    }
    // Kills the daemon and then waits, so the child is reaped before the folder is removed.
    ~PrivateBusDaemon() {
        g_subprocess_force_exit(process_.get());
        g_subprocess_wait(process_.get(), nullptr, nullptr);
    }
    PrivateBusDaemon(const PrivateBusDaemon&) = delete;
    PrivateBusDaemon& operator=(const PrivateBusDaemon&) = delete;

    const std::string& address() const { return address_; }

private:
    GObjectPtr<GSubprocess> process_;
    std::string address_;
};

// Authenticating as a client to a message bus makes GDBus register with the daemon, so every
// connection gets its own unique name, which is what the sender checks compare.
GObjectPtr<GDBusConnection> connect(const std::string& address) {
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection == nullptr) throw std::runtime_error("cannot connect to the test's bus");
    return GObjectPtr<GDBusConnection>(connection);
}

// sender is the caller's unique name. arguments is the body printed as GVariant text, compared as
// strings such as "(true, '')".
struct Call {
    std::string sender;
    std::string method;
    std::string arguments;  // GVariant text
};

// answer_registration false holds RegisterClient without a reply. lock_index is the handle index
// put in the Inhibit reply; only one descriptor is ever attached, so 1 names a descriptor the
// reply does not carry.
struct StandInBehaviour {
    bool answer_registration = true;
    gint32 lock_index = 0;  // which of the answer's descriptors Inhibit names
};

// A session manager or login manager on the test's bus: it owns the name and
// answers RegisterClient (unless told to hold it), EndSessionResponse and
// Inhibit (with a pipe whose read end it keeps). Calls are seen by a filter
// on GDBus's own thread, so they are recorded the moment they arrive, also
// while the test's main thread is busy.
class StandInManager {
public:
    // owner_ takes the name; impostor_ is a second connection with its own unique name that owns
    // nothing. The filter is added before RequestName so no call can arrive unseen. Flag 4 is the
    // standard do-not-queue flag, and reply 1 means primary owner; anything else throws.
    StandInManager(const std::string& address, const char* name, StandInBehaviour behaviour = {})
        : owner_(connect(address)), impostor_(connect(address)), behaviour_(behaviour) {
        filter_ = g_dbus_connection_add_filter(owner_.get(), on_message, this, nullptr);
        g_autoptr(GVariant) granted = g_dbus_connection_call_sync(
            owner_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        guint32 result = 0;
        if (granted != nullptr) g_variant_get(granted, "(u)", &result);
        if (result != 1) throw std::runtime_error(std::string("cannot own ") + name);
    }
    // The filter holds this as its user data, so it is removed here, before the connections are
    // released.
    ~StandInManager() { g_dbus_connection_remove_filter(owner_.get(), filter_); }
    StandInManager(const StandInManager&) = delete;
    StandInManager& operator=(const StandInManager&) = delete;

    // Returns a copy taken under the lock, because the filter thread keeps appending to calls_.
    std::vector<Call> calls(const std::string& method) const {
        std::lock_guard lock(mutex_);
        std::vector<Call> found;
        for (const Call& call : calls_) {
            if (call.method == method) found.push_back(call);
        }
        return found;
    }

    // Waits, without the main loop, until `method` has come `count` times.
    bool wait_for(const std::string& method, std::size_t count, std::chrono::milliseconds limit = 5s) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] {
            std::size_t seen = 0;
            for (const Call& call : calls_) seen += call.method == method ? 1 : 0;
            return seen >= count;
        });
    }

    // The program's unique name, from its first call.
    std::string program() const {
        std::lock_guard lock(mutex_);
        return calls_.empty() ? std::string() : calls_.front().sender;
    }

    // Sends a signal as the owner of the name, or as a connection that owns nothing.
    enum class As { owner, impostor };
    // A null to broadcasts the signal. flush_sync returns only once the signal has left this
    // connection; an ASSERT failure ends just this helper.
    void emit(As as, const char* to, const char* path, const char* interface, const char* signal,
              const char* parameters) {
        GDBusConnection* connection = as == As::owner ? owner_.get() : impostor_.get();
        ASSERT_TRUE(g_dbus_connection_emit_signal(connection, to, path, interface, signal,
                                                  g_variant_new_parsed(parameters), nullptr));
        ASSERT_TRUE(g_dbus_connection_flush_sync(connection, nullptr, nullptr));
    }

    // Returns once the program's connection has taken in everything that
    // connection sent before: its replies come in order.
    void barrier(As as) {
        GDBusConnection* connection = as == As::owner ? owner_.get() : impostor_.get();
        g_autoptr(GVariant) pong =
            g_dbus_connection_call_sync(connection, program().c_str(), "/", "org.freedesktop.DBus.Peer", "Ping",
                                        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        ASSERT_NE(pong, nullptr);
    }

    // Gives the name up; the connection stays, and can still send.
    void release_name(const char* name) {
        g_autoptr(GVariant) released = g_dbus_connection_call_sync(
            owner_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        guint32 result = 0;
        if (released != nullptr) g_variant_get(released, "(u)", &result);
        ASSERT_EQ(result, 1u) << "released";
    }

    // Answers the registration that was held back.
    void answer_held_registration() {
        GObjectPtr<GDBusMessage> held;
        {
            std::lock_guard lock(mutex_);
            held = std::move(held_registration_);
        }
        ASSERT_TRUE(held);
        reply(held.get(), g_variant_new("(o)", client_path));
        ASSERT_TRUE(g_dbus_connection_flush_sync(owner_.get(), nullptr, nullptr));
    }

    // Whether the read end of the lock handed out by Inhibit sees its end.
    bool lock_released() const {
        std::lock_guard lock(mutex_);
        if (!lock_read_end_) return false;
        pollfd watch{lock_read_end_.get(), POLLIN, 0};
        return ::poll(&watch, 1, 0) == 1 && (watch.revents & POLLHUP) != 0;
    }

    // The object path returned from RegisterClient; the tests send client signals to it.
    static constexpr const char* client_path = "/org/gnome/SessionManager/Client7";

private:
    // Runs on GDBus's worker thread and owns message. Outgoing messages, non-calls and other
    // methods go back to GDBus unchanged. Handled calls return nullptr, so GDBus does not process
    // them again; owned then drops the reference, unless it was moved into held_registration_.
    static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        auto& self = *static_cast<StandInManager*>(data);
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
        const char* member = g_dbus_message_get_member(message);
        const std::string method = member != nullptr ? member : "";
        if (method != "RegisterClient" && method != "EndSessionResponse" && method != "Inhibit") return message;
        GVariant* body = g_dbus_message_get_body(message);
        // A call with no body is recorded as "()".
        g_autofree char* arguments = body != nullptr ? g_variant_print(body, FALSE) : g_strdup("()");
        GObjectPtr<GDBusMessage> owned(message);
        if (method == "RegisterClient") {
            if (self.behaviour_.answer_registration) {
                self.reply(message, g_variant_new("(o)", client_path));
            } else {
                std::lock_guard lock(self.mutex_);
                self.held_registration_ = std::move(owned);
            }
        } else if (method == "Inhibit") {
            int ends[2];
            // Handing the call back lets GDBus process it, so the caller gets an error reply.
            if (::pipe2(ends, O_CLOEXEC) != 0) return owned.release();  // the program hears an error
            {
                std::lock_guard lock(self.mutex_);
                self.lock_read_end_ = platform::FileDescriptor(ends[0]);
            }
            // The list takes the write end: once sent, only the program holds it.
            GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new_from_array(&ends[1], 1));
            self.reply(message, g_variant_new("(h)", self.behaviour_.lock_index), fds.get());
        } else if ((g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0) {
            self.reply(message, nullptr);
        }
        {
            std::lock_guard lock(self.mutex_);
            // message is still valid after the move into held_registration_, because that pointer
            // keeps the reference.
            self.calls_.push_back(Call{g_dbus_message_get_sender(message), method, arguments});
        }
        self.arrived_.notify_all();
        return nullptr;
    }

    // Replies always go out on owner_, the connection that owns the name the call was addressed
    // to.
    void reply(GDBusMessage* call, GVariant* body, GUnixFDList* fds = nullptr) {
        GObjectPtr<GDBusMessage> answer(g_dbus_message_new_method_reply(call));
        if (body != nullptr) g_dbus_message_set_body(answer.get(), body);
        if (fds != nullptr) g_dbus_message_set_unix_fd_list(answer.get(), fds);
        g_dbus_connection_send_message(owner_.get(), answer.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    }

    GObjectPtr<GDBusConnection> owner_;
    GObjectPtr<GDBusConnection> impostor_;
    const StandInBehaviour behaviour_;
    guint filter_ = 0;
    // Guards calls_, held_registration_ and lock_read_end_, which the filter thread writes and the
    // test thread reads.
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<Call> calls_;
    GObjectPtr<GDBusMessage> held_registration_;
    platform::FileDescriptor lock_read_end_;
};

// The quit events handed on, each with whether the stand-in already had the
// answers that `answers_due` asks for at that moment.
class RecordingHandler final : public qe::Handler {
public:
    // A null event adds nothing to events but still adds an entry to answer_was_out, so the two
    // sizes can differ. answers_due runs inside the handler, at the moment the event is handed on.
    void handle(const qe::Event* event, qe::Reply*) override {
        if (event != nullptr) events.push_back(*event);
        answer_was_out.push_back(answers_due ? answers_due() : true);
    }
    std::function<bool()> answers_due;
    std::vector<qe::Event> events;
    std::vector<bool> answer_was_out;
};

std::optional<qe::FourCharCode> reason_of(const qe::Event& event) { return event.attribute(qe::quit_reason); }

// Both buses of the program are the test's own daemon; a recording handler
// takes the quit events.
class SessionEndBusTest : public ::testing::Test {
protected:
    // Both bus addresses name the one private daemon, so the session manager and the login manager
    // are owned on the same bus.
    void SetUp() override {
        env.set("DBUS_SESSION_BUS_ADDRESS", daemon.address());
        env.set("DBUS_SYSTEM_BUS_ADDRESS", daemon.address());
        qe::Registry::shared().set_handler(handler, qe::core_event_class, qe::quit_application);
    }
    void TearDown() override {
        qe::Registry::shared().set_handler(nullptr, qe::core_event_class, qe::quit_application);
    }

    // Declaration order matters. The folder exists before the daemon uses it, and env is restored
    // before the daemon is killed and the folder removed, because members are destroyed in reverse
    // order.
    test_support::TempFolder folder;
    PrivateBusDaemon daemon{folder.path()};
    test_support::ScopedEnv env;
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    int unhandled = 0;
    // Given to each client as its fallback; unhandled counts the quits that found no handler.
    std::function<void()> count_unhandled = [this] { ++unhandled; };
};

constexpr const char* client_interface = "org.gnome.SessionManager.ClientPrivate";

// The client must register once, sending its app id and startup id as given.
TEST_F(SessionEndBusTest, SessionManagerIsAnsweredBeforeTheEndIsHandedOn) {
    StandInManager manager(daemon.address(), se::session_manager_name);
    platform::SessionManagerClient client("morvane.desktop", "autostart-7", count_unhandled);
    ASSERT_TRUE(spin_until([&] { return client.state() == platform::SessionManagerClient::State::registered; }));
    ASSERT_EQ(manager.calls("RegisterClient").size(), 1u);
    EXPECT_EQ(manager.calls("RegisterClient")[0].arguments, "('morvane.desktop', 'autostart-7')");

    const auto emit = [&](const char* signal, const char* parameters) {
        manager.emit(StandInManager::As::owner, nullptr, StandInManager::client_path, client_interface, signal,
                     parameters);
    };
    // The log-out is only asked about: answered, nothing else.
    emit("QueryEndSession", "(uint32 0,)");
    // The query is answered exactly once, and during the following 100 ms no quit event is handed
    // on.
    ASSERT_TRUE(spin_until([&] { return manager.calls("EndSessionResponse").size() == 1; }));
    spin_for(100ms);
    EXPECT_TRUE(handler->events.empty());

    // The quit event ends the process: the answer must be with the manager
    // by then, not waiting in the program's connection.
    handler->answers_due = [&] { return manager.wait_for("EndSessionResponse", 2); };
    emit("EndSession", "(uint32 0,)");
    ASSERT_TRUE(spin_until([&] { return handler->events.size() == 1; }));
    EXPECT_EQ(reason_of(handler->events[0]), qe::log_out);
    EXPECT_EQ(handler->answer_was_out, std::vector<bool>{true});
    for (const Call& answer : manager.calls("EndSessionResponse")) {
        // Each response says yes with an empty reason and comes from the program's own unique
        // name.
        EXPECT_EQ(answer.arguments, "(true, '')");
        EXPECT_EQ(answer.sender, manager.program());
    }

    handler->answers_due = nullptr;
    emit("Stop", "()");
    ASSERT_TRUE(spin_until([&] { return handler->events.size() == 2; }));
    EXPECT_EQ(reason_of(handler->events[1]), qe::log_out);
    // Stop leads to a quit but is not answered, so the count stays at two.
    EXPECT_EQ(manager.calls("EndSessionResponse").size(), 2u) << "Stop is not answered";
    EXPECT_EQ(unhandled, 0);
}

TEST_F(SessionEndBusTest, TheAnswerLeavesBeforeAProgramThatEndsAtOnce) {
    // The child ends its process inside the quit handler, as the program's
    // exit does: an answer still queued in its connection would go with it.
    // Whether it would is a race, so it runs several times.
    StandInManager manager(daemon.address(), se::session_manager_name);
    // calls_ builds up across runs, so run-th counts are used: the run-th RegisterClient is this
    // child's. The broadcast to client_path can reach only this child, because the earlier ones
    // have exited.
    for (std::size_t run = 1; run <= 8; ++run) {
        const char* argv[] = {MORVANE_SESSION_END_CHILD, nullptr};
        GObjectPtr<GSubprocess> child(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, nullptr));
        ASSERT_TRUE(child);
        ASSERT_TRUE(manager.wait_for("RegisterClient", run, 10s));
        manager.emit(StandInManager::As::owner, nullptr, StandInManager::client_path, client_interface,
                     "EndSession", "(uint32 0,)");
        ASSERT_TRUE(g_subprocess_wait(child.get(), nullptr, nullptr));
        ASSERT_TRUE(g_subprocess_get_if_exited(child.get()));
        ASSERT_EQ(g_subprocess_get_exit_status(child.get()), 0) << "1: no quit event came; 2: no handler took it";
        // The response must arrive even though the child has already exited.
        ASSERT_TRUE(manager.wait_for("EndSessionResponse", run, 2s)) << "run " << run;
    }
    for (const Call& answer : manager.calls("EndSessionResponse")) EXPECT_EQ(answer.arguments, "(true, '')");
}

// None of the impostor's signals count, whether sent directly to the program or broadcast, and
// neither does the owner's signal on another client path.
TEST_F(SessionEndBusTest, SessionManagerIsHeardOnlyAsItsOwnerOnItsObject) {
    StandInManager manager(daemon.address(), se::session_manager_name);
    platform::SessionManagerClient client("morvane.desktop", "", count_unhandled);
    ASSERT_TRUE(spin_until([&] { return client.state() == platform::SessionManagerClient::State::registered; }));
    const std::string program = manager.program();
    const char* path = StandInManager::client_path;

    for (const char* to : {program.c_str(), static_cast<const char*>(nullptr)}) {
        manager.emit(StandInManager::As::impostor, to, path, client_interface, "EndSession", "(uint32 0,)");
        manager.emit(StandInManager::As::impostor, to, path, client_interface, "Stop", "()");
        manager.emit(StandInManager::As::impostor, to, path, client_interface, "QueryEndSession", "(uint32 0,)");
    }
    // Once the program has answered the ping, it has taken in all of the impostor's signals above,
    // so their absence below is not a timing accident.
    manager.barrier(StandInManager::As::impostor);
    // The owner's word on another object than our client's is not for us.
    manager.emit(StandInManager::As::owner, nullptr, "/org/gnome/SessionManager/Client8", client_interface,
                 "EndSession", "(uint32 0,)");
    // Then one that counts: everything above has been seen when it arrives.
    manager.emit(StandInManager::As::owner, nullptr, path, client_interface, "Stop", "()");

    ASSERT_TRUE(spin_until([&] { return !handler->events.empty(); }));
    spin_for(100ms);
    // Only the owner's Stop gave an event. No query or end was heard, so no response was sent.
    EXPECT_EQ(handler->events.size(), 1u);
    EXPECT_TRUE(manager.calls("EndSessionResponse").empty());
    EXPECT_EQ(unhandled, 0);
}

// The watch must take a delay lock through Inhibit and keep it for as long as it exists. Only
// PrepareForShutdown from the name's owner counts.
TEST_F(SessionEndBusTest, ShutdownIsHeardOnlyFromTheLoginManagerThatGrantedTheLock) {
    StandInManager manager(daemon.address(), se::login_manager_name);
    std::optional<platform::ShutdownWatch> watch(std::in_place, "Morvane", count_unhandled);
    ASSERT_TRUE(spin_until([&] { return watch->state() == platform::ShutdownWatch::State::watching; }));
    ASSERT_EQ(manager.calls("Inhibit").size(), 1u);
    // The Inhibit arguments are the what, the who, the watch's lock_reason and the delay mode.
    EXPECT_EQ(manager.calls("Inhibit")[0].arguments,
              std::string("('shutdown', 'Morvane', '") + platform::ShutdownWatch::lock_reason + "', 'delay')");
    EXPECT_FALSE(manager.lock_released()) << "the lock is held while the program runs";

    const auto emit = [&](StandInManager::As as, const char* to, const char* parameters) {
        manager.emit(as, to, se::login_manager_path, se::login_manager_interface, "PrepareForShutdown", parameters);
    };
    const std::string program = manager.program();
    emit(StandInManager::As::impostor, program.c_str(), "(true,)");
    emit(StandInManager::As::impostor, nullptr, "(true,)");
    manager.barrier(StandInManager::As::impostor);
    emit(StandInManager::As::owner, nullptr, "(true,)");

    ASSERT_TRUE(spin_until([&] { return !handler->events.empty(); }));
    spin_for(100ms);
    ASSERT_EQ(handler->events.size(), 1u);
    EXPECT_EQ(reason_of(handler->events[0]), qe::shut_down);
    EXPECT_FALSE(manager.lock_released()) << "held until the program has ended";
    EXPECT_EQ(unhandled, 0);

    // Destroying the watch closes the program's write end, so the read end sees the hang-up.
    watch.reset();
    EXPECT_TRUE(manager.lock_released());
}

// lock_index 1 points past the single descriptor sent. The watch must fall back to absent without
// printing anything.
TEST_F(SessionEndBusTest, ALockAnswerWithoutItsDescriptorIsSilentlyRefused) {
    StandInManager manager(daemon.address(), se::login_manager_name, {.lock_index = 1});
    ::testing::internal::CaptureStderr();
    platform::ShutdownWatch watch("Morvane", count_unhandled);
    EXPECT_TRUE(spin_until([&] { return watch.state() == platform::ShutdownWatch::State::absent; }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Not heard any more, not even from the owner.
    manager.emit(StandInManager::As::owner, nullptr, se::login_manager_path, se::login_manager_interface,
                 "PrepareForShutdown", "(true,)");
    spin_for(200ms);
    EXPECT_TRUE(handler->events.empty());
}

// With no handler registered, the end of the session goes to the fallback, once.
TEST_F(SessionEndBusTest, WithoutAHandlerTheEndStillEndsTheRun) {
    qe::Registry::shared().set_handler(nullptr, qe::core_event_class, qe::quit_application);
    StandInManager manager(daemon.address(), se::session_manager_name);
    platform::SessionManagerClient client("morvane.desktop", "", count_unhandled);
    ASSERT_TRUE(spin_until([&] { return client.state() == platform::SessionManagerClient::State::registered; }));
    manager.emit(StandInManager::As::owner, nullptr, StandInManager::client_path, client_interface, "EndSession",
                 "(uint32 0,)");
    EXPECT_TRUE(spin_until([&] { return unhandled == 1; }));
}

// The client is destroyed while RegisterClient is still unanswered, and the late reply and a later
// EndSession must have no effect.
TEST_F(SessionEndBusTest, AnAnswerAfterTheClientHasGoneIsDropped) {
    StandInManager manager(daemon.address(), se::session_manager_name, {.answer_registration = false});
    // On the heap, where AddressSanitizer sees a late touch of it.
    auto client = std::make_unique<platform::SessionManagerClient>("morvane.desktop", "", count_unhandled);
    // Never answered: the client waits without holding anything up.
    ASSERT_TRUE(spin_until([&] { return manager.calls("RegisterClient").size() == 1; }));
    spin_for(100ms);
    // Still registering after 100 ms: the missing reply does not block the main loop.
    EXPECT_EQ(client->state(), platform::SessionManagerClient::State::registering);

    client.reset();
    manager.answer_held_registration();
    // The continuation would run here on a client that no longer exists.
    spin_for(200ms);
    manager.emit(StandInManager::As::owner, nullptr, StandInManager::client_path, client_interface, "EndSession",
                 "(uint32 0,)");
    spin_for(200ms);
    EXPECT_TRUE(handler->events.empty());
    EXPECT_TRUE(manager.calls("EndSessionResponse").empty());
}

// ---- owners that come and go ---------------------------------------------------------

struct OwnerCase {
    const char* name;
    Manager manager;

    friend void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }
};

class NewOwners : public SessionEndBusTest, public ::testing::WithParamInterface<OwnerCase> {};

// A manager that starts after the program is registered with; one that hands
// its name over is not heard from that moment, and the next owner is.
TEST_P(NewOwners, AreRegisteredWithAndTheOldOwnerIsNoLongerHeard) {
    const bool session = GetParam().manager == Manager::session;
    const char* name = session ? se::session_manager_name : se::login_manager_name;
    const char* call = session ? "RegisterClient" : "Inhibit";
    std::optional<platform::SessionManagerClient> client;
    std::optional<platform::ShutdownWatch> watch;
    if (session) {
        client.emplace("morvane.desktop", "", count_unhandled);
    } else {
        watch.emplace("Morvane", count_unhandled);
    }
    const auto listening = [&] {
        return session ? client->state() == platform::SessionManagerClient::State::registered
                       : watch->state() == platform::ShutdownWatch::State::watching;
    };
    const auto absent = [&] {
        return session ? client->state() == platform::SessionManagerClient::State::absent
                       : watch->state() == platform::ShutdownWatch::State::absent;
    };
    // The end as each manager says it; the session manager's on our client
    // object, at the same path with both stand-ins.
    const auto end = [&](StandInManager& manager) {
        if (session) {
            manager.emit(StandInManager::As::owner, nullptr, StandInManager::client_path, client_interface,
                         "EndSession", "(uint32 0,)");
        } else {
            manager.emit(StandInManager::As::owner, nullptr, se::login_manager_path, se::login_manager_interface,
                         "PrepareForShutdown", "(true,)");
        }
    };

    // No owner yet, so the client or watch must report absent before any manager exists.
    ASSERT_TRUE(spin_until(absent)) << "no owner yet";
    auto first = std::make_unique<StandInManager>(daemon.address(), name);
    ASSERT_TRUE(spin_until([&] { return first->calls(call).size() == 1 && listening(); }));

    // The owner gives the name up and speaks at once, before the program has
    // seen anything of the change...
    first->release_name(name);
    end(*first);
    ASSERT_TRUE(spin_until(absent));
    if (!session) {
        // For the login manager, losing the owner must also close the lock, before any new owner
        // appears.
        EXPECT_TRUE(first->lock_released()) << "the lock goes with the name, before a new owner comes";
    }
    StandInManager second(daemon.address(), name);
    ASSERT_TRUE(spin_until([&] { return second.calls(call).size() == 1 && listening(); }));
    // ...and again once a new owner has answered.
    end(*first);
    // The barrier shows the program has taken in the first manager's end before the empty check
    // below.
    first->barrier(StandInManager::As::owner);
    spin_for(100ms);
    EXPECT_TRUE(handler->events.empty()) << "the old owner ended the program";
    EXPECT_TRUE(first->calls("EndSessionResponse").empty());
    if (!session) {
        EXPECT_FALSE(second.lock_released());
    }

    end(second);
    ASSERT_TRUE(spin_until([&] { return !handler->events.empty(); }));
    spin_for(100ms);
    ASSERT_EQ(handler->events.size(), 1u);
    // The session end carries log_out and the shutdown carries shut_down; only the second manager
    // gets the response.
    EXPECT_EQ(reason_of(handler->events[0]), session ? qe::log_out : qe::shut_down);
    if (session) {
        ASSERT_EQ(second.calls("EndSessionResponse").size(), 1u);
        EXPECT_EQ(second.calls("EndSessionResponse")[0].arguments, "(true, '')");
    }
    EXPECT_EQ(unhandled, 0);
}

INSTANTIATE_TEST_SUITE_P(Managers, NewOwners,
                         ::testing::Values(OwnerCase{"session_manager", Manager::session},
                                           OwnerCase{"login_manager", Manager::login}),
                         [](const ::testing::TestParamInfo<OwnerCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// ---- silence ------------------------------------------------------------------------

struct AbsentCase {
    const char* name;
    bool bus;  // false: the address names no bus at all

    friend void PrintTo(const AbsentCase& c, std::ostream* out) { *out << c.name; }
};

class MissingManagers : public SessionEndBusTest, public ::testing::WithParamInterface<AbsentCase> {};

// With bus false, both addresses point to a socket that does not exist; with true, the daemon is
// running but no one owns either name. In both cases the client and the watch must go quietly
// absent and hand on nothing.
TEST_P(MissingManagers, AreSilentAndLeaveTheProgramAsItWas) {
    if (!GetParam().bus) {
        const std::string nowhere = "unix:path=" + (folder.path() / "no-bus").string();
        env.set("DBUS_SESSION_BUS_ADDRESS", nowhere);
        env.set("DBUS_SYSTEM_BUS_ADDRESS", nowhere);
    }
    ::testing::internal::CaptureStderr();
    {
        platform::SessionManagerClient client("morvane.desktop", "", count_unhandled);
        platform::ShutdownWatch watch("Morvane", count_unhandled);
        EXPECT_TRUE(spin_until([&] {
            return client.state() == platform::SessionManagerClient::State::absent &&
                   watch.state() == platform::ShutdownWatch::State::absent;
        }));
    }
    spin_for(100ms);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(handler->events.empty());
    EXPECT_EQ(unhandled, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingManagers,
                         ::testing::Values(AbsentCase{"no_bus", false}, AbsentCase{"no_manager_on_the_bus", true}),
                         [](const ::testing::TestParamInfo<AbsentCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
