/*
 * Looks an embedded page file up by key in the sorted entry table and brotli-decodes its stream
 * again on every call. decompress feeds the stream to the decoder through a 4096-byte input buffer
 * and collects the result through a 4096-byte output buffer.
 */
#include "shell/config/assets.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <brotli/decode.h>

namespace shell {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

constexpr std::size_t chunk_size = 4096;

// Decodes one complete stream through a fixed input and a fixed output buffer.
// A stream that is corrupt, cut short, or followed by stray bytes is not a
// valid entry and yields nothing.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
    // If the decoder cannot be created, the result is nothing, the same as for a bad stream.
    const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    std::vector<std::uint8_t> plain;
    // The input size is only a starting capacity; insert grows the vector past it.
    plain.reserve(stream.size());
    std::array<std::uint8_t, chunk_size> input{};
    std::array<std::uint8_t, chunk_size> output{};

    std::size_t consumed = 0;  // bytes of `stream` copied into `input` so far
    std::size_t available_in = 0;
    const std::uint8_t* next_in = input.data();

    for (;;) {
        // Refills only once the decoder has taken all buffered input, so bytes left unread after
        // NEEDS_MORE_OUTPUT stay where next_in points. A 10000-byte stream arrives as 4096, 4096
        // and 1808 bytes.
        if (available_in == 0 && consumed < stream.size()) {
            const std::size_t n = std::min(chunk_size, stream.size() - consumed);
            std::memcpy(input.data(), stream.data() + consumed, n);
            consumed += n;
            available_in = n;
            next_in = input.data();
        }
        std::size_t available_out = output.size();
        std::uint8_t* next_out = output.data();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Appends only the bytes this call wrote, from the buffer's start up to next_out, because
        // the output buffer is reused on every turn.
        plain.insert(plain.end(), output.data(), next_out);

        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Success with input still in the buffer or in the stream means there are stray
                // bytes after the end of the brotli stream.
                if (available_in != 0 || consumed != stream.size()) return std::nullopt;
                return plain;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (consumed == stream.size()) return std::nullopt;  // truncated
                break;
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
    if (it == entries_.end() || it->key != key) return std::nullopt;
    return decompress(it->stream);
}

}  // namespace shell
