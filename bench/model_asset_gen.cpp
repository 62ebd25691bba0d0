// Writes the stand-in model for the model benchmark: <size> bytes of one
// 64 KiB pseudo-random block, repeated. The repetition keeps the packed
// asset table small; the random block keeps the bytes from being trivial.
//
//   model_asset_gen <path> <size>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: model_asset_gen <path> <size>\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long long size = std::strtoull(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0') {
        std::fprintf(stderr, "model_asset_gen: not a size: %s\n", argv[2]);
        return 2;
    }

    std::vector<char> block(64 * 1024);
    std::uint32_t state = 0x2545F491u;
    for (char& byte : block) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xFFu);
    }

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    for (unsigned long long written = 0; written < size && out;) {
        const auto chunk = static_cast<std::streamsize>(std::min<unsigned long long>(block.size(), size - written));
        out.write(block.data(), chunk);
        written += static_cast<unsigned long long>(chunk);
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "model_asset_gen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
