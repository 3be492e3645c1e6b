/*
 * Serves assets kept in memory as Brotli-compressed bytes. get finds an entry by key with a binary
 * search over a table sorted by key, and returns its inflated bytes. list hands back the
 * compressed entries as they are.
 */
#include <brotli/decode.h>

#include <algorithm>

#include "vessa/assets.h"

namespace vessa {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const unsigned char> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t available_in = data.size();
  const std::uint8_t* next_in = data.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = 0;
    // With no output buffer given, the decoder keeps its output internally and
    // BrotliDecoderTakeOutput drains it. The loop runs until the decoder stops asking for more
    // room.
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr,
                                           nullptr);
    std::size_t size = 0;
    const std::uint8_t* chunk = BrotliDecoderTakeOutput(state, &size);
    out.insert(out.end(), chunk, chunk + size);
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the stream's end count as damage too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  std::string normalized;
  // Keys are looked up with a leading slash, so "logo.png" and "/logo.png" find the same entry.
  if (!key.starts_with('/')) {
    normalized = "/";
    normalized += key;
    key = normalized;
  }
  auto it =
      std::lower_bound(table_.begin(), table_.end(), key,
                       [](const CompressedAsset& a, std::string_view k) { return a.key < k; });
  if (it == table_.end() || it->key != key) return std::nullopt;
  return brotli_decompress(it->brotli);
}

std::vector<CompressedAsset> EmbeddedAssets::list() const {
  return {table_.begin(), table_.end()};
}

}  // namespace vessa
