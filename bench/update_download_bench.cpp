// The package download's peak memory against its 1 GiB limit, with a
// loopback server that sends (a) an endless body with no announced length and
// (b) a body of exactly the limit with its length announced. Each case runs
// in a child of its own, so the peak (VmHWM) is that case's alone.
// Goal: the download adds at most the limit plus 4 MiB to the process.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/updater/http_fetch.hpp"
#include "platform/desktop/updater/updater.hpp"
#include "platform/file_descriptor.hpp"

namespace {

using platform::FileDescriptor;
constexpr std::size_t limit = platform::updater::max_package_bytes;
constexpr long slack_kib = 4 * 1024;

// The process's resident high-water mark, in KiB.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

// Answers one request with `length` bytes, or without end when none is given,
// until the client hangs up.
void serve_one(int listener, std::optional<std::size_t> length, const std::vector<char>& chunk) {
    const FileDescriptor client(::accept(listener, nullptr, nullptr));
    if (!client) return;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
    head += "\r\n";
    if (::send(client.get(), head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    std::size_t sent = 0;
    while (!length || sent < *length) {
        const std::size_t want = length ? std::min(chunk.size(), *length - sent) : chunk.size();
        const ssize_t put = ::send(client.get(), chunk.data(), want, MSG_NOSIGNAL);
        if (put <= 0) return;
        sent += static_cast<std::size_t>(put);
    }
}

// In the child: one download; prints what it found, exits 0 when within the goal.
int run_case(const char* name, std::optional<std::size_t> length) {
    const FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 2;
    // The server's bytes are made before the first measure: only the download's count.
    const std::vector<char> chunk(1 << 20, 'p');
    std::thread server(serve_one, listener.get(), length, std::cref(chunk));
    const auto url = platform::Url::parse("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/package");
    if (!url) return 2;

    const long before = peak_kib();
    const auto body = platform::updater::http_get(*url, {.loopback_http = true, .timeout = {}, .max_bytes = limit});
    const long after = peak_kib();
    server.join();
    const bool expected = length ? body.has_value() && body->size() == *length : !body.has_value();
    const long added = after - before;
    std::printf("%s: %s; peak %ld MiB, added %ld MiB (goal <= %zu MiB)\n", name,
                body ? "downloaded" : body.error().c_str(), after / 1024, added / 1024,
                (limit >> 20) + slack_kib / 1024);
    if (!expected) return 2;
    return added <= static_cast<long>(limit / 1024) + slack_kib ? 0 : 1;
}

}  // namespace

int main() {
    struct Case {
        const char* name;
        std::optional<std::size_t> length;
    };
    const Case cases[] = {{"endless body, no length", std::nullopt}, {"exactly the limit, announced", limit}};
    int worst = 0;
    for (const auto& c : cases) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child < 0) return 2;
        if (child == 0) {
            const int code = run_case(c.name, c.length);
            std::fflush(stdout);
            _exit(code);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 2;
        worst = std::max(worst, WEXITSTATUS(status));
    }
    return worst;
}
