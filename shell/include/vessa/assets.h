// The embedded asset set: front-end files stored Brotli-compressed and
// decompressed on every request, so the binary carries them at a fraction
// of their size and nothing stays resident between requests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vessa {

struct CompressedAsset {
  std::string_view key;
  std::span<const unsigned char> brotli;
};

// Hashes the shell would add to a served document's content security policy.
struct CspHashes {
  std::vector<std::string> global;
  std::vector<std::pair<std::string, std::vector<std::string>>> per_document;
};

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // A key without a leading "/" is taken as if it had one.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  virtual std::vector<CompressedAsset> list() const = 0;
  virtual CspHashes csp_hashes() const = 0;
};

// Serves a table generated at build time; the table must be sorted by key.
class EmbeddedAssets final : public AssetProvider {
 public:
  explicit EmbeddedAssets(std::span<const CompressedAsset> table) : table_(table) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::vector<CompressedAsset> list() const override;
  CspHashes csp_hashes() const override { return {}; }

 private:
  std::span<const CompressedAsset> table_;
};

// Decompresses a complete Brotli stream; nothing when it is damaged.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const unsigned char> data);

}  // namespace vessa
