// Feeds arbitrary bytes to the local-scheme answer, both as a request address
// and as the stream behind the index page, and checks the answer's invariants.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <brotli/encode.h>

#include "platform/standards/sniff.hpp"
#include "shell/config/local_scheme.hpp"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view origin = "morvane-app://localhost";

std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                          &size, out.data());
    out.resize(size);
    return out;
}

// A small table shaped like the product's, built once and never changed.
struct Fixture {
    std::vector<std::uint8_t> index = compress("<!doctype html><html><body></body></html>");
    std::vector<std::uint8_t> script = compress("export default 1;");
    std::vector<std::uint8_t> wasm = compress(std::string_view("\0asm\x01\0\0\0", 8));
    std::vector<shell::AssetEntry> entries{{"/assets/app.js", script}, {"/engine.wasm", wasm}, {"/index.html", index}};
    shell::AssetTable table{entries};
    Headers headers{{"Cross-Origin-Embedder-Policy", "require-corp"}, {"Cross-Origin-Opener-Policy", "same-origin"}};
};

void check(const platform::SchemeResponse& r) {
    for (const auto& [name, value] : r.headers)
        if (name == "Content-Security-Policy") std::abort();
    if (r.status == 200) {
        if (r.headers.size() != 4 || r.headers[0].first != "Cross-Origin-Embedder-Policy" ||
            r.headers[2].first != "Access-Control-Allow-Origin" || r.headers[3].first != "Content-Type")
            std::abort();
    } else if (r.status == 500) {
        const std::string body(r.body.begin(), r.body.end());
        if (r.headers.size() != 2 || !body.starts_with("asset not found: ")) std::abort();
    } else {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Fixture fixture;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // As an address, bare and under the local origin.
    const auto bare = shell::answer_local_request(fixture.table, fixture.headers, input, origin);
    check(bare);
    if (bare.status != 200) std::abort();  // the index page always exists here
    std::string local(origin);
    local += input;
    check(shell::answer_local_request(fixture.table, fixture.headers, local, origin));

    // As the stream behind the index page: whatever it holds, an answer comes back.
    const shell::AssetEntry broken[] = {{"/index.html", std::span<const std::uint8_t>(data, size)}};
    const shell::AssetTable broken_table{broken};
    check(shell::answer_local_request(broken_table, fixture.headers, "morvane-app://localhost/x", origin));

    (void)platform::sniff_content_type(std::span<const std::uint8_t>(data, size));
    return 0;
}
