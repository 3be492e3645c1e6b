// A store file's bytes as Store::open reads them, and the text the store
// writes back from what it read.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vessa/store.h"

namespace {

// The same dump as the store's own write.
std::string saved_text(const nlohmann::json& data) {
  return data.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json loaded = vessa::store_data_from_text(text);
  FUZZ_CHECK(loaded.is_object());
  // What the store writes it reads back unchanged on the next start, and
  // writes again byte for byte.
  const std::string saved = saved_text(loaded);
  const nlohmann::json reloaded = vessa::store_data_from_text(saved);
  FUZZ_CHECK(reloaded.size() == loaded.size());
  FUZZ_CHECK(saved_text(reloaded) == saved);
  // Every element read becomes at most one line of the written text, of
  // bounded width; a write that grows faster than the file it came from
  // (indentation of ever deeper nesting) would stall every save.
  FUZZ_CHECK(saved.size() <= 320 * text.size() + 64);
  return 0;
}
