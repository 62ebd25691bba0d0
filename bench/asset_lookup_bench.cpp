// AssetTable::get on a 3 MB asset against a bare one-shot brotli decode into a
// buffer of the known size: what the 4 KiB buffers and the growing vector cost.
// Goal: get <= 1.15x the bare decode.
#include <benchmark/benchmark.h>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config/assets.hpp"

namespace {

constexpr std::size_t asset_size = 3'000'000;

// Text shaped like a bundled script: identifiers, keywords, numbers and
// punctuation drawn from a skewed vocabulary by a fixed generator, so it
// compresses about as well as real front-end code and engine builds (about 4x).
std::vector<std::uint8_t> make_asset() {
    static constexpr std::string_view words[] = {
        "function", "return", "const", "let", "this", "if", "else", "for", "new", "await", "async", "=>",
        "export", "import", "from", "null", "true", "false", "undefined", "length", "push", "map", "value",
        "props", "state", "render", "children", "className", "onClick", "useEffect", "mesh", "vertex",
        "buffer", "Float32Array", "Math.max", "Math.min", "typeof", "object", "string", "number"};
    static constexpr std::string_view punctuation[] = {"(", ")", "{", "}", ";", ",", ".", " = ", " + ", "[",
                                                       "]", ":", "\n", " ", "&&", "||", "?"};
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::string text;
    text.reserve(asset_size + 64);
    while (text.size() < asset_size) {
        const std::uint64_t r = next();
        // Code repeats itself: now and then an earlier stretch comes back.
        if (r % 16 == 0 && text.size() > 70'000) {
            const std::size_t length = 10 + (r >> 8) % 60;
            const std::size_t from = text.size() - 65'536 + (r >> 24) % 60'000;
            text += text.substr(from, length);
            continue;
        }
        switch ((r >> 2) % 8) {
            case 0:
                text += std::to_string(r % 256);
                break;
            case 1: {
                // short made-up identifiers, as a minifier leaves them
                text += static_cast<char>('a' + (r >> 8) % 12);
                text += static_cast<char>('a' + (r >> 16) % 6);
                break;
            }
            default:
                text += words[((r >> 8) % 40) * ((r >> 20) % 40) / 40];  // skewed towards the first words
        }
        text += punctuation[(r >> 32) % std::size(punctuation)];
    }
    text.resize(asset_size);
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& plain) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()));
    std::size_t size = out.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &size,
                              out.data()) == BROTLI_FALSE)
        out.clear();
    out.resize(size);
    return out;
}

struct Fixture {
    std::vector<std::uint8_t> plain = make_asset();
    std::vector<std::uint8_t> stream = compress(plain);
    shell::AssetEntry entry{"/engine.wasm", stream};
    shell::AssetTable table{std::span<const shell::AssetEntry>(&entry, 1)};
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_AssetTableGet(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto bytes = f.table.get("/engine.wasm");
        if (!bytes || bytes->size() != f.plain.size()) state.SkipWithError("lookup failed");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain.size()));
}

void BM_BareDecompress(benchmark::State& state) {
    const Fixture& f = fixture();
    // Allocated once: the baseline is the decoder alone.
    std::vector<std::uint8_t> out(f.plain.size());
    for (auto _ : state) {
        std::size_t size = out.size();
        if (BrotliDecoderDecompress(f.stream.size(), f.stream.data(), &size, out.data()) !=
                BROTLI_DECODER_RESULT_SUCCESS ||
            size != f.plain.size())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain.size()));
}

BENCHMARK(BM_BareDecompress)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_AssetTableGet)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

struct Times {
    double real = 0;
    double cpu = 0;
};

// Prints as usual and keeps the median times of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median")
                medians_[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, Times>& medians() const { return medians_; }

private:
    std::map<std::string, Times> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const Fixture& f = fixture();
    std::printf("asset: %zu plain bytes, %zu compressed (window 22)\n", f.plain.size(), f.stream.size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& m = reporter.medians();
    const auto get = m.find("BM_AssetTableGet");
    const auto bare = m.find("BM_BareDecompress");
    if (get != m.end() && bare != m.end() && bare->second.real > 0 && bare->second.cpu > 0)
        std::printf("AssetTable::get / bare decode, medians: real %.3fx, cpu %.3fx (goal <= 1.15x)\n",
                    get->second.real / bare->second.real, get->second.cpu / bare->second.cpu);
    benchmark::Shutdown();
    return 0;
}
