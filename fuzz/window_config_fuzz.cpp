// A window description: the application's own, or the options a page passes
// when it opens a window (the shell reads those after re-serialising them).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "fuzz_check.h"
#include "vessa/window_config.h"

namespace {

bool finite(const std::optional<double>& value) {
  return !value || std::isfinite(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = vessa::read_window_config(text);
  if (!config) {
    FUZZ_CHECK(config.error().starts_with("window configuration: "));
  } else {
    // Sizes and positions end up as integer pixels, which only a finite
    // number can become.
    FUZZ_CHECK(std::isfinite(config->width) && std::isfinite(config->height));
    FUZZ_CHECK(finite(config->x) && finite(config->y));
    FUZZ_CHECK(finite(config->min_width) && finite(config->min_height));
    FUZZ_CHECK(finite(config->max_width) && finite(config->max_height));
  }

  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  const auto reread = vessa::read_window_config(json.dump());
  FUZZ_CHECK(reread.ok() == config.ok());
  if (!config) {
    FUZZ_CHECK(reread.error() == config.error());
  } else {
    FUZZ_CHECK(*reread == *config);
  }
  return 0;
}
