// The Range header of a request for a local file, against a file size.
// Input: the size in decimal, a newline, then the header's value.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "vessa/local_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  std::uint64_t file_size = 0;
  const auto [end, ec] = std::from_chars(input.data(), input.data() + newline, file_size);
  if (ec != std::errc() || end != input.data() + newline) return 0;
  const std::string_view header = input.substr(newline + 1);

  const auto range = vessa::parse_range_header(header, file_size);
  if (!range) {
    FUZZ_CHECK(!range.error().empty());
    return 0;
  }
  if (!range->has_value()) return 0;
  // The bytes the answer reads all lie within the file.
  const vessa::ByteRange selected = **range;
  FUZZ_CHECK(selected.first <= selected.last);
  FUZZ_CHECK(selected.last < file_size);
  FUZZ_CHECK(selected.length() >= 1 && selected.length() <= file_size);
  return 0;
}
