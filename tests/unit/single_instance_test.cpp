/*
 * Tests SingleInstance::acquire, which either makes the calling launch the running instance,
 * listening on a socket, or hands its arguments and working folder to the instance already there.
 * Each fixture test points XDG_RUNTIME_DIR at a fresh temporary folder, so the socket path is
 * known in advance. Recorder's callback collects what reaches the owner, and its wait_for lets the
 * test thread block until deliveries arrive from another thread. Small helpers connect or bind raw
 * sockets to play stale files, hung owners and broken peers. The last test checks how
 * instance_socket_path picks its folder and file name.
 */
#include "platform/desktop/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/desktop/instance_socket_path.hpp"
#include "platform/desktop/unix_socket.hpp"
#include "tests/unit/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::SingleInstance;
using test_support::ScopedEnv;
using test_support::TempFolder;

// The identifier is also the socket's file name: socket_path() appends ".sock", and the last test
// checks that a plain name like this one is used unchanged.
constexpr const char* identifier = "com.morvane.morvane";

// Only acquire() makes an instance, after deciding whether this launch takes
// the role: no other code can cut the badge the constructor asks for.
static_assert(!std::is_default_constructible_v<platform::Badge<SingleInstance>>);
// Construction from a path, a listening handle, a callback and options alone must not compile, so
// tests can reach an instance only through acquire.
static_assert(!std::is_constructible_v<SingleInstance, fs::path, SingleInstance::Listening, SingleInstance::Callback,
                                       platform::SingleInstanceOptions>);

// Short timeouts keep the silent-peer cases quick; they bound waits, nothing
// here measures speed.
platform::SingleInstanceOptions quick() {
    platform::SingleInstanceOptions options;
    options.answer_timeout = 300ms;
    options.read_timeout = 300ms;
    // 64 KiB caps one hand-over message; the misbehaving-peer test sends length prefixes that
    // claim more than the limit.
    options.max_message = 64 * 1024;
    return options;
}

// One delivered hand-over; the thread id lets a test check that the callback ran on a thread other
// than its own.
struct HandedOverCall {
    std::vector<std::string> args;
    std::string cwd;
    std::thread::id thread;
};

// Collects the hand-overs that reach the running instance.
class Recorder {
public:
    // The lambda captures this, so the Recorder must outlive every instance given this callback.
    // In the tests it is declared before the owner, so the owner is destroyed first.
    SingleInstance::Callback callback() {
        return [this](std::vector<std::string> args, std::string cwd) {
            std::lock_guard lock(mutex_);
            calls_.push_back({std::move(args), std::move(cwd), std::this_thread::get_id()});
            // Notifying while the mutex is held wakes wait_for, which rechecks the count under the
            // same lock.
            changed_.notify_all();
        };
    }
    // Waits (bounded) until `count` hand-overs have arrived.
    std::vector<HandedOverCall> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wakeups. After 10 s the wait gives up and returns
        // whatever has arrived, so callers assert on the size instead of hanging. wait_for(0)
        // returns at once, which is how a test checks that a recorder received nothing.
        changed_.wait_for(lock, 10s, [&] { return calls_.size() >= count; });
        // Returns a copy, so callers can inspect it while further calls may still arrive.
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HandedOverCall> calls_;
};

// A temporary private XDG_RUNTIME_DIR for one test.
class SingleInstanceTest : public ::testing::Test {
protected:
    // This is set before any acquire in the test, so the socket lands at socket_path(). env_ is a
    // member, so the setting holds for the whole test.
    void SetUp() override { env_.set("XDG_RUNTIME_DIR", runtime_.path().string()); }
    fs::path socket_path() const { return runtime_.path() / (std::string(identifier) + ".sock"); }

    // Acquires with the recorder's callback. It records a failure and returns null both when
    // acquire errs and when the launch handed over instead of taking the role, so callers
    // ASSERT_TRUE on the result.
    std::unique_ptr<SingleInstance> take_role(Recorder& recorder) {
        auto acquired = SingleInstance::acquire(identifier, {"/usr/bin/morvane"}, "/", recorder.callback(), quick());
        // error() is only streamed when acquisition failed; a success streams an empty string
        // instead.
        EXPECT_TRUE(acquired) << (acquired ? "" : acquired.error());
        if (!acquired || acquired->handed_over()) {
            ADD_FAILURE() << "the launch did not take the role";
            return nullptr;
        }
        return std::move(acquired->role);
    }

    // A later launch passes no callback. This returns true only when acquire succeeded and
    // reported a hand-over, so both an error and an unexpected win of the role give false.
    bool hands_over(std::vector<std::string> args, std::string cwd) {
        auto acquired = SingleInstance::acquire(identifier, std::move(args), std::move(cwd), nullptr, quick());
        return acquired && acquired->handed_over();
    }

    // Declared before env_, so the folder is destroyed after env_.
    TempFolder runtime_;
    ScopedEnv env_;
};

// Opens a raw client connection that does not speak the protocol, and returns an empty descriptor
// when nothing accepts at the path. Copying at most size minus one bytes keeps sun_path
// NUL-terminated, because address is zero-initialized.
platform::FileDescriptor connect_to(const fs::path& path) {
    platform::FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    return fd;
}

// Binds a socket at `path`; with `listening` it accepts connections into
// its backlog but never answers.
platform::FileDescriptor bind_at(const fs::path& path, bool listening) {
    // Without listen, connections to the bound socket are refused, which gives the stale-socket
    // case. With a backlog of 4, the kernel queues connections that nobody answers.
    platform::FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (listening) {
        EXPECT_EQ(listen(fd.get(), 4), 0);
    }
    return fd;
}

TEST_F(SingleInstanceTest, FirstLaunchTakesTheRoleAndLaterLaunchesHandOver) {
    Recorder recorder;
    auto owner = take_role(recorder);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->socket_path(), socket_path());
    struct stat info {};
    ASSERT_EQ(lstat(socket_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The socket may be read and written only by its owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The URL contains a space, to check that arguments arrive unsplit. The last argument ends in
    // a byte that is not valid UTF-8, and the expectation below shows it arrives as U+FFFD rather
    // than being rejected.
    EXPECT_TRUE(hands_over({"/usr/bin/morvane", "morvane://auth?code=x y", "ünï\xff"}, "/home/ada/work"));
    // An empty argument list is still a valid hand-over.
    EXPECT_TRUE(hands_over({}, "/tmp"));

    auto calls = recorder.wait_for(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/usr/bin/morvane", "morvane://auth?code=x y", "ünï\uFFFD"}));
    EXPECT_EQ(calls[0].cwd, "/home/ada/work");
    EXPECT_TRUE(calls[1].args.empty());
    EXPECT_EQ(calls[1].cwd, "/tmp");
    for (const auto& call : calls) {
        // The callback runs off the test thread.
        EXPECT_NE(call.thread, std::this_thread::get_id());
    }
}

TEST_F(SingleInstanceTest, EndingTheInstanceRemovesItsSocketAndFreesTheRole) {
    Recorder first;
    auto owner = take_role(first);
    ASSERT_TRUE(owner);
    // Destroying the owner deletes its socket file. symlink_status is used so that a leftover link
    // would also count as existing.
    owner.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));

    Recorder second;
    auto successor = take_role(second);
    ASSERT_TRUE(successor);
    EXPECT_TRUE(hands_over({"again"}, "/"));
    EXPECT_EQ(second.wait_for(1).size(), 1u);
    // The first recorder must have received nothing, so only the successor answered.
    EXPECT_TRUE(first.wait_for(0).empty());
}

TEST_F(SingleInstanceTest, AnOldInstanceEndingLeavesItsSuccessorsSocketAlone) {
    Recorder old_recorder;
    auto old_owner = take_role(old_recorder);
    ASSERT_TRUE(old_owner);
    // The old instance's file disappears (say, a cleaner), a new launch takes the role.
    ASSERT_EQ(unlink(socket_path().c_str()), 0);
    Recorder new_recorder;
    auto new_owner = take_role(new_recorder);
    ASSERT_TRUE(new_owner);

    // The old owner ends only after its file was replaced by the successor's socket. The hand-over
    // that follows shows its destruction left the successor's file in place.
    old_owner.reset();
    EXPECT_TRUE(hands_over({"to the new one"}, "/"));
    EXPECT_EQ(new_recorder.wait_for(1).size(), 1u);
}

TEST_F(SingleInstanceTest, WhateverHoldsTheSocketPathWithoutAnsweringLosesIt) {
    const fs::path outside = runtime_.path() / "elsewhere.txt";
    struct Case {
        const char* label;
        std::function<platform::FileDescriptor(const fs::path&)> occupy;
    };
    const std::vector<Case> cases = {
        {"a regular file",
         [](const fs::path& path) {
             std::ofstream(path) << "stray";
             return platform::FileDescriptor();
         }},
        {"an empty folder",
         [](const fs::path& path) {
             fs::create_directory(path);
             return platform::FileDescriptor();
         }},
        {"a folder with files",
         [](const fs::path& path) {
             fs::create_directories(path / "inner");
             std::ofstream(path / "inner" / "file") << "x";
             return platform::FileDescriptor();
         }},
        {"a link to a file outside",
         [&outside](const fs::path& path) {
             fs::create_symlink(outside, path);
             return platform::FileDescriptor();
         }},
        {"a dangling link",
         [](const fs::path& path) {
             fs::create_symlink("/nonexistent/morvane.sock", path);
             return platform::FileDescriptor();
         }},
        {"a stale socket (nobody listens)",
         [](const fs::path& path) { return bind_at(path, false); }},
        {"a hung instance (listens, never answers)",
         [](const fs::path& path) { return bind_at(path, true); }},
    };
    // Each pass occupies the socket path in another way before take_role. At the end of each pass
    // the owner is destroyed before its recorder, and the squatter's descriptor closes last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Rewritten on every pass, so the link case and the check below start from known content.
        std::ofstream(outside) << "keep me";
        // Kept open for the whole pass, so a stale or hung socket stays bound while the new launch
        // must displace it.
        platform::FileDescriptor squatter = c.occupy(socket_path());

        Recorder recorder;
        auto owner = take_role(recorder);
        ASSERT_TRUE(owner);
        EXPECT_TRUE(hands_over({"reached"}, "/"));
        auto calls = recorder.wait_for(1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, std::vector<std::string>{"reached"});

        // A link is removed, not followed.
        std::ifstream kept(outside);
        std::string text;
        std::getline(kept, text);
        EXPECT_EQ(text, "keep me");
    }
}

TEST_F(SingleInstanceTest, MisbehavingPeersNeitherCrashNorBlockTheRunningInstance) {
    Recorder recorder;
    auto owner = take_role(recorder);
    ASSERT_TRUE(owner);

    struct Case {
        const char* name;
        std::string bytes;  // sent as they are, then the peer waits
    };
    // platform::frame supplies the length prefix, so these bodies reach the parser well framed and
    // fail only on their content.
    auto framed = [](std::string body) { return platform::frame(body); };
    const std::vector<Case> cases = {
        {"connects and says nothing", ""},
        {"half a length", std::string("\x00\x00", 2)},
        {"claims four gigabytes", std::string("\xff\xff\xff\xff", 4) + "xxxx"},
        {"claims more than the limit", std::string("\x00\x10\x00\x01", 4)},
        {"promises more than it sends", std::string("\x00\x00\x00\x40", 4) + "{\"args\":[]"},
        {"not JSON", framed("\x01\x02 garbage")},
        {"JSON of the wrong shape", framed(R"({"args":"one","cwd":"/"})")},
        {"an argument that is no text", framed(R"({"args":[1],"cwd":"/"})")},
        {"no working folder", framed(R"({"args":[]})")},
        {"deep nesting", framed(std::string(20000, '[') + std::string(20000, ']'))},
    };
    // Peers stay open in this vector; a closed peer would give the owner end-of-stream instead of
    // a silent wait.
    std::vector<platform::FileDescriptor> peers;
    for (const Case& c : cases) {
        platform::FileDescriptor peer = connect_to(socket_path());
        ASSERT_TRUE(peer) << c.name;
        if (!c.bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a connection the owner has closed into an error
            // instead of a SIGPIPE that would end the test process.
            ASSERT_EQ(send(peer.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(c.bytes.size()))
                << c.name;
        }
        peers.push_back(std::move(peer));
    }
    // More silent peers than the instance reads at once.
    std::vector<platform::FileDescriptor> crowd;
    // Results are kept even when a connect fails; these connections exist only to occupy the
    // owner.
    for (int i = 0; i < 40; ++i) {
        crowd.push_back(connect_to(socket_path()));
    }
    // While every peer above still holds its connection open, a real second
    // launch gets through.
    auto launch = SingleInstance::acquire(identifier, {"genuine"}, "/home", nullptr, [] {
        auto options = quick();
        options.answer_timeout = 5s;
        return options;
    }());
    ASSERT_TRUE(launch);
    EXPECT_TRUE(launch->handed_over());

    auto calls = recorder.wait_for(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"genuine"});
    EXPECT_EQ(calls[0].cwd, "/home");
    // None of the bad peers got an acknowledgement.
    for (std::size_t i = 0; i < peers.size(); ++i) {
        char reply[2];
        // The check passes only when recv returns 0 or an error, so any byte sent back fails it.
        // recv waits until data arrives or the owner closes the connection.
        EXPECT_LE(recv(peers[i].get(), reply, sizeof reply, 0), 0) << cases[i].name;
    }
}

// Six threads race through acquire at once; the expectations below require exactly one owner and
// five hand-overs, all delivered to that owner.
TEST_F(SingleInstanceTest, LaunchesStartedTogetherElectExactlyOneInstance) {
    constexpr int launches = 6;
    Recorder recorder;
    std::mutex mutex;
    std::vector<std::unique_ptr<SingleInstance>> owners;
    int handed_over = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < launches; ++i) {
        threads.emplace_back([&, i] {
            auto options = quick();
            options.answer_timeout = 5s;
            auto acquired =
                SingleInstance::acquire(identifier, {"launch " + std::to_string(i)}, "/", recorder.callback(), options);
            // The lock serialises the shared counters and vector. An ASSERT failure inside the
            // lambda only returns from that thread's lambda.
            std::lock_guard lock(mutex);
            ASSERT_TRUE(acquired) << acquired.error();
            if (acquired->handed_over()) {
                ++handed_over;
            } else {
                owners.push_back(std::move(acquired->role));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(owners.size(), 1u);
    EXPECT_EQ(handed_over, launches - 1);
    // The five hand-overs reach the single owner's callback; the owner's own arguments are never
    // delivered.
    EXPECT_EQ(recorder.wait_for(launches - 1).size(), static_cast<std::size_t>(launches - 1));
}

TEST(SingleInstanceSocket, UsesOnlyPrivateFoldersAndShortPaths) {
    TempFolder base;
    ScopedEnv env;

    // A runtime folder that others can enter is not used.
    fs::path open_runtime = base.path() / "open";
    fs::create_directory(open_runtime);
    ASSERT_EQ(chmod(open_runtime.c_str(), 0755), 0);
    env.set("XDG_RUNTIME_DIR", open_runtime.string());
    // The process id keeps this identifier apart from those of other test processes that may share
    // the fallback folder.
    const std::string id = "com.morvane.test-" + std::to_string(getpid());
    auto fallback = platform::instance_socket_path(id);
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_NE(fallback->parent_path(), open_runtime);
    EXPECT_TRUE(platform::is_private_folder(fallback->parent_path()));
    EXPECT_EQ(fallback->filename(), id + ".sock");
    // Removes the fallback folder that this call left behind.
    fs::remove_all(fallback->parent_path());

    // A private runtime folder is used; identifiers that are no plain name, or
    // would not fit a socket address, become a hashed name inside it.
    fs::path runtime = base.path() / "private";
    fs::create_directory(runtime);
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    env.set("XDG_RUNTIME_DIR", runtime.string());
    // A path-like name, a leading dot and a 90-character name each make acquire fall back to a
    // hashed name.
    for (const std::string& odd : {std::string("../../etc/evil"), std::string(".hidden"), std::string(90, 'a')}) {
        auto path = platform::instance_socket_path(odd);
        ASSERT_TRUE(path) << odd;
        EXPECT_EQ(path->parent_path(), runtime) << odd;
        // 32 characters of hash plus the five of ".sock".
        EXPECT_EQ(path->filename().string().size(), 32u + 5u) << odd;
        // Strictly less, so the terminating NUL still fits in sun_path.
        EXPECT_LT(path->native().size(), sizeof(sockaddr_un::sun_path)) << odd;
    }
    auto plain = platform::instance_socket_path(identifier);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, runtime / "com.morvane.morvane.sock");
}

}  // namespace
