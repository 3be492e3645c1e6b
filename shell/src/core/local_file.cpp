#include "vessa/local_file.h"

#include <charconv>

#include "vessa/percent_decode.h"

namespace vessa {

namespace {

constexpr std::string_view kPrefix = "asset://localhost/";

// Accepts only a whole string of decimal digits that fits in 64 bits; an empty string, a sign or
// trailing text fails.
bool read_u64(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<std::filesystem::path> local_file_path(std::string_view url) {
  if (!url.starts_with(kPrefix)) {
    return fail("not a local file address: " + std::string(url));
  }
  std::string_view encoded = url.substr(kPrefix.size());
  encoded = encoded.substr(0, std::min(encoded.find_first_of("?#"), encoded.size()));
  auto decoded = percent_decode(encoded);
  if (!decoded) return fail("malformed percent-encoding in " + std::string(url));
  // A NUL would silently cut the path short at the system call.
  if (decoded->find('\0') != std::string::npos) return fail("file path contains a NUL byte");
  if (!decoded->starts_with('/')) decoded->insert(0, "/");
  return std::filesystem::path(*decoded).lexically_normal();
}

Result<std::optional<ByteRange>> parse_range_header(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::optional<ByteRange>{};
  const std::string_view spec = header.substr(kUnit.size());
  // Several ranges would need a multipart answer; the whole file serves too.
  if (spec.find(',') != std::string_view::npos) return std::optional<ByteRange>{};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::optional<ByteRange>{};
  const std::string_view first_text = spec.substr(0, dash);
  const std::string_view last_text = spec.substr(dash + 1);
  const auto unsatisfiable = [&] {
    return fail("range " + std::string(spec) + " lies outside the file's " + std::to_string(size) +
                " bytes");
  };
  ByteRange range;
  if (first_text.empty()) {
    std::uint64_t suffix = 0;
    if (!read_u64(last_text, suffix)) return std::optional<ByteRange>{};
    if (suffix == 0 || size == 0) return unsatisfiable();
    // A suffix range names the last bytes: "bytes=-500" on a 1000-byte file gives 500 to 999, and
    // a suffix longer than the file covers all of it.
    range.first = suffix >= size ? 0 : size - suffix;
    range.last = size - 1;
    return std::optional<ByteRange>{range};
  }
  if (!read_u64(first_text, range.first)) return std::optional<ByteRange>{};
  if (last_text.empty()) {
    range.last = size == 0 ? 0 : size - 1;
  } else {
    if (!read_u64(last_text, range.last) || range.last < range.first) {
      return std::optional<ByteRange>{};
    }
    // An end past the file is clamped: "bytes=200-5000" on a 1000-byte file gives 200 to 999.
    if (size > 0 && range.last >= size) range.last = size - 1;
  }
  if (range.first >= size) return unsatisfiable();
  return std::optional<ByteRange>{range};
}

}  // namespace vessa
