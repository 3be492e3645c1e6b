// The file name a server suggests for a download, cleaned and numbered as
// the download directory gets it. Input: one byte for the length limit, one
// for the number, then the suggestion.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vessa/download_name.h"
#include "vessa/utf8.h"

namespace {

void check_safe(std::string_view name) {
  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(vessa::is_utf8(name));
  FUZZ_CHECK(name.find('/') == std::string_view::npos);
  FUZZ_CHECK(name.find('\\') == std::string_view::npos);
  FUZZ_CHECK(!name.starts_with('.'));
  for (const char c : name) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t max_bytes = std::size_t{data[0]} + 1;
  const unsigned number = data[1];
  const std::string_view suggested(reinterpret_cast<const char*>(data + 2), size - 2);

  const std::string name = vessa::clean_download_name(suggested);
  check_safe(name);
  FUZZ_CHECK(vessa::clean_download_name(name) == name);

  const std::string fitted = vessa::numbered_file_name(name, number, max_bytes);
  FUZZ_CHECK(fitted.size() <= max_bytes);
  FUZZ_CHECK(vessa::is_utf8(fitted));
  FUZZ_CHECK(!fitted.starts_with('.'));
  FUZZ_CHECK(fitted.find('/') == std::string::npos);
  if (name.size() <= max_bytes && number == 0) FUZZ_CHECK(fitted == name);
  // With room for the number and a character of the name, the number is
  // there, so distinct numbers give distinct names.
  const std::string suffix = " (" + std::to_string(number) + ")";
  if (number > 0 && max_bytes >= suffix.size() + 4) {
    FUZZ_CHECK(fitted.find(suffix) != std::string::npos);
  }
  return 0;
}
