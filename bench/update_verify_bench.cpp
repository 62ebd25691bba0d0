// Verifying a 100 MB update package (BLAKE2b-512 prehash + two Ed25519
// checks) against libsodium's bare BLAKE2b over the same bytes, in the same
// run. Goal: verification at >= 80 % of the bare hash's throughput.
// The signature is made by Debian's minisign, as a release's would be.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/desktop/updater/minisign.hpp"

namespace {

namespace fs = std::filesystem;
// 100 MB, so the MB/s figures below are 100 divided by the best seconds.
constexpr std::size_t package_size = 100'000'000;
constexpr int rounds = 5;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Returns the fastest of `rounds` runs in seconds, and 1e9 only if `rounds` is zero.
template <class F>
double best_seconds(F&& run) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    if (sodium_init() < 0) return 2;
    std::string pattern = (fs::temp_directory_path() / "morvane-verify-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so `pattern` then holds the created directory's path.
    if (::mkdtemp(pattern.data()) == nullptr) return 2;
    const fs::path dir = pattern;

    std::vector<std::uint8_t> package(package_size);
    randombytes_buf(package.data(), package.size());
    std::ofstream(dir / "package", std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    const std::string d = dir.string();
    // -W makes a key pair without a password so the run needs no input, and -t adds a trusted
    // comment to the signature.
    const std::string make = "minisign -G -W -p " + d + "/k.pub -s " + d + "/k.key >/dev/null && minisign -S -s " +
                             d + "/k.key -m " + d + "/package -t version:1.0.800 >/dev/null";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "minisign could not sign the package\n");
        fs::remove_all(dir);
        return 2;
    }
    const auto key = platform::updater::parse_public_key_file(read_text(dir / "k.pub"));
    const std::string signature = read_text(dir / "package.minisig");
    // The key and signature are already in memory, so the directory can go before the timing and
    // before the key check below.
    fs::remove_all(dir);
    if (!key) return 2;

    std::uint8_t hash[crypto_generichash_BYTES_MAX];
    const double bare = best_seconds([&] {
        crypto_generichash(hash, sizeof hash, package.data(), package.size(), nullptr, 0);
    });
    bool verified = true;
    const double verify = best_seconds([&] {
        // Once a round fails, the && skips verification in later rounds, and the failure is
        // reported below.
        verified = verified && platform::updater::verify_minisign(package, signature, *key).has_value();
    });
    if (!verified) {
        std::fprintf(stderr, "the package did not verify\n");
        return 2;
    }

    const double megabytes = static_cast<double>(package_size) / 1e6;
    // A throughput ratio. For example, bare 0.10 s and verify 0.12 s give 0.833, which meets the
    // goal.
    const double ratio = bare / verify;
    std::printf("bare BLAKE2b-512: %.0f MB/s\nverify (hash + signatures): %.0f MB/s\nratio: %.3f (goal >= 0.800)\n",
                megabytes / bare, megabytes / verify, ratio);
    // 0 means the goal was met, 1 means it was missed, and 2 means the setup failed.
    return ratio >= 0.8 ? 0 : 1;
}
