/*
 * Checks the Brotli decoder and the embedded asset table built on it by compressing known content
 * with the real Brotli encoder and comparing what comes back. The decoder tests feed it whole
 * streams at several qualities, cut streams, streams with bytes appended, and data that is not
 * Brotli, and expect a value only for one complete, exact stream. The fixture compresses a fixed
 * set of keyed entries and builds the CompressedAsset table from them in the same positions. The
 * table tests then check lookup with and without the leading slash, refusal of near-miss keys, a
 * damaged entry that does not affect the others, listing order and concurrent reads.
 */
#include "vessa/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Compresses into a buffer sized by the encoder's worst-case bound. The encoder rewrites size to
// the bytes it used, so the resize trims the buffer to exactly the stream. A failed compression is
// recorded as a non-fatal test failure, and the caller still gets a buffer back.
Bytes compress(const Bytes& input, int quality = BROTLI_DEFAULT_QUALITY) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = 16;  // the bound is not defined for an empty input
  Bytes out(size);
  const bool ok = BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                        input.size(), input.data(), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// Content large enough to span several meta-blocks, mixing stretches that
// barely compress with ones that compress well, with every octet value present.
Bytes large_mixed_content() {
  Bytes out;
  std::uint32_t seed = 12345;
  for (int block = 0; block < 16; ++block) {
    for (int i = 0; i < 8192; ++i) {
      // A fixed seed and a fixed update give the same bytes on every run, and the top eight bits
      // of each state make stretches that barely compress. Each block adds 8192 such bytes and
      // then 256 copies of the 31-byte phrase, so the result is 16 × (8192 + 7936) = 258048 bytes.
      seed = seed * 1664525u + 1013904223u;
      out.push_back(static_cast<std::uint8_t>(seed >> 24));
    }
    const std::string_view repeated = "repeated text compresses well; ";
    for (int i = 0; i < 256; ++i) out.insert(out.end(), repeated.begin(), repeated.end());
  }
  return out;
}

TEST(BrotliDecompress, RestoresWhatWasCompressed) {
  // The inputs are the empty input, a single byte, embedded NUL and high bytes, a long run of one
  // byte, and the multi-block mix. The s suffix keeps the NUL, where a plain literal would end at
  // it. Qualities 0, 5 and 11 span the encoder's range, so differently built streams are decoded.
  const Bytes inputs[] = {
      {},
      bytes_of("a"),
      bytes_of("with\0nul\r\nand\xff high bytes"s),
      bytes_of(std::string(100000, 'x')),
      large_mixed_content(),
  };
  for (const Bytes& input : inputs) {
    for (int quality : {0, 5, 11}) {
      SCOPED_TRACE(std::to_string(input.size()) + " bytes at quality " + std::to_string(quality));
      const Bytes stream = compress(input, quality);
      const auto output = vessa::brotli_decompress(stream);
      ASSERT_TRUE(output.has_value());
      // Whole vectors are compared, so a decode that stops early or adds bytes fails here even
      // though has_value held.
      EXPECT_TRUE(*output == input);
    }
  }
}

TEST(BrotliDecompress, TruncatedStreamGivesNothing) {
  const Bytes stream = compress(large_mixed_content(), 5);
  // A stream over 100 bytes makes size/2 larger than 2 and keeps size-2 from wrapping, so the six
  // cuts are distinct.
  ASSERT_GT(stream.size(), 100u);
  // Every cut, including one inside the final bytes, loses output silently
  // unless it is reported.
  std::vector<std::size_t> cuts = {
      0, 1, 2, stream.size() / 2, stream.size() - 2, stream.size() - 1};
  for (std::size_t cut : cuts) {
    SCOPED_TRACE("first " + std::to_string(cut) + " of " + std::to_string(stream.size()));
    const auto output =
        vessa::brotli_decompress(std::span<const unsigned char>(stream.data(), cut));
    EXPECT_FALSE(output.has_value());
  }
}

TEST(BrotliDecompress, EveryPrefixOfASmallStreamGivesNothing) {
  const Bytes stream = compress(bytes_of("<!doctype html><title>small document</title>"));
  // Tries every proper prefix, from empty up to one byte short, so each stopping point is expected
  // to be reported as failure rather than as a shorter result.
  for (std::size_t cut = 0; cut < stream.size(); ++cut) {
    SCOPED_TRACE("first " + std::to_string(cut) + " of " + std::to_string(stream.size()));
    EXPECT_FALSE(vessa::brotli_decompress(std::span<const unsigned char>(stream.data(), cut)));
  }
}

TEST(BrotliDecompress, TrailingBytesGiveNothing) {
  const Bytes content = bytes_of("body { color: black; }");
  const Bytes stream = compress(content);
  // Appending a second full copy of the stream is refused as well, so exactly one stream with
  // nothing after it is the only accepted input.
  const Bytes trailers[] = {{0x00}, {0xff}, {'x', 'y', 'z'}, stream};
  for (const Bytes& trailer : trailers) {
    SCOPED_TRACE(std::to_string(trailer.size()) + " trailing bytes");
    Bytes damaged = stream;
    damaged.insert(damaged.end(), trailer.begin(), trailer.end());
    EXPECT_FALSE(vessa::brotli_decompress(damaged).has_value());
  }
}

TEST(BrotliDecompress, DataThatIsNotBrotliGivesNothing) {
  const Bytes inputs[] = {
      bytes_of("plain text, never compressed"),
      Bytes(64, 0xff),
      // A gzip header.
      {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03},
  };
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(std::string(input.begin(), input.end()));
    EXPECT_FALSE(vessa::brotli_decompress(input).has_value());
  }
}

// A table as the build generates it: sorted keys, each with a stream.
class EmbeddedAssetsTest : public ::testing::Test {
 protected:
  // Pairs a key with its uncompressed content, which is the expected answer for that key.
  struct Entry {
    std::string key;
    Bytes content;
  };

  void SetUp() override {
    // The keys are in byte order, as the table comment above requires. They include an empty file
    // and a nested path holding the large mixed content.
    entries_ = {
        {"/empty.txt", {}},
        {"/index.html", bytes_of("<!doctype html><script type=\"module\" src=\"/main.js\">")},
        {"/main.js", bytes_of("console.log('main');\n")},
        {"/styles.css", bytes_of("body { margin: 0; }\n")},
        {"/sub/dir/data.bin", large_mixed_content()},
    };
    for (const Entry& entry : entries_) streams_.push_back(compress(entry.content, 5));
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // Index i pairs each key with its own stream, so entries_, streams_ and table_ stay aligned
      // by position. The tests rely on that when they address entries 2 and 3 by index.
      table_.push_back({entries_[i].key, streams_[i]});
    }
  }

  std::vector<Entry> entries_;
  std::vector<Bytes> streams_;
  std::vector<vessa::CompressedAsset> table_;
};

TEST_F(EmbeddedAssetsTest, ServesEachEntryWithOrWithoutLeadingSlash) {
  const vessa::EmbeddedAssets assets(table_);
  for (const Entry& entry : entries_) {
    // substr(1) drops the leading slash. Every fixture key starts with one, so both spellings are
    // looked up.
    for (const std::string& key : {entry.key, entry.key.substr(1)}) {
      SCOPED_TRACE(key);
      const auto content = assets.get(key);
      ASSERT_TRUE(content.has_value());
      EXPECT_TRUE(*content == entry.content);
    }
  }
}

TEST_F(EmbeddedAssetsTest, UnknownKeysGiveNothing) {
  const vessa::EmbeddedAssets assets(table_);
  // Near misses of real keys: prefixes, directories that only contain entries, doubled or trailing
  // slashes, other case, a trailing space, and query or fragment suffixes.
  const char* const keys[] = {
      "/favicon.ico",  "",           "/",         "/a",        "/zzz",
      "/main",         "main",       "/main.js/", "//main.js", "/MAIN.JS",
      "main.js ",      "/sub",       "/sub/dir",  "/sub/dir/", "sub/dir",
      "/index.html?x", "/main.js#y",
  };
  for (const char* key : keys) {
    SCOPED_TRACE(std::string("key: \"") + key + "\"");
    EXPECT_FALSE(assets.get(key).has_value());
  }
}

TEST_F(EmbeddedAssetsTest, EmptyTableServesNothing) {
  // The empty brace list builds the assets from an empty table.
  const vessa::EmbeddedAssets assets({});
  for (const Entry& entry : entries_) {
    SCOPED_TRACE(entry.key);
    EXPECT_FALSE(assets.get(entry.key).has_value());
  }
  EXPECT_TRUE(assets.list().empty());
}

TEST_F(EmbeddedAssetsTest, DamagedEntryGivesNothingWhileOthersStillServe) {
  Bytes& stream = streams_[2];  // "/main.js"
  ASSERT_FALSE(stream.empty());
  // Dropping the last byte truncates only the /main.js stream, and the table entry is pointed at
  // it before the assets are built.
  stream.pop_back();
  table_[2].brotli = stream;
  const vessa::EmbeddedAssets assets(table_);
  EXPECT_FALSE(assets.get("/main.js").has_value());
  EXPECT_FALSE(assets.get("main.js").has_value());
  // Another entry still decodes, so one bad stream fails only its own lookups.
  const auto styles = assets.get("styles.css");
  ASSERT_TRUE(styles.has_value());
  EXPECT_TRUE(*styles == entries_[3].content);
}

TEST_F(EmbeddedAssetsTest, ListNamesEveryEntryInTableOrder) {
  const vessa::EmbeddedAssets assets(table_);
  const auto listed = assets.list();
  ASSERT_EQ(listed.size(), entries_.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(entries_[i].key);
    EXPECT_EQ(listed[i].key, entries_[i].key);
    // list gives back the stored compressed streams, so they are compared byte for byte with what
    // the fixture made, not with decoded content.
    EXPECT_TRUE(std::ranges::equal(listed[i].brotli, streams_[i]));
  }
}

TEST_F(EmbeddedAssetsTest, ThreadsReadTheSameEntriesAtOnce) {
  const vessa::EmbeddedAssets assets(table_);
  constexpr int kThreads = 4;
  // Each thread counts only into its own slot, so the counters need no locking.
  std::vector<int> mismatches(kThreads, 0);
  {
    // A jthread joins when it is destroyed, so leaving this block waits for every thread before
    // the counts are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 5; ++round) {
          for (const Entry& entry : entries_) {
            const auto content = assets.get(entry.key);
            if (!content || *content != entry.content) ++mismatches[t];
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
