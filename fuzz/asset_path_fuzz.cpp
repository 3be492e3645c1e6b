// An asset:// address a page asks for, turned into the file path opened.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vessa/local_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const auto path = vessa::local_file_path(url);
  if (!path) {
    FUZZ_CHECK(!path.error().empty());
    return 0;
  }
  FUZZ_CHECK(url.starts_with("asset://localhost/"));
  const std::string text = path->string();
  // The path the system call sees is absolute, whole and already normal:
  // no NUL to cut it short and no ".." left to climb with.
  FUZZ_CHECK(path->is_absolute());
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  FUZZ_CHECK(path->lexically_normal() == *path);
  for (const auto& part : *path) FUZZ_CHECK(part != "..");
  return 0;
}
