// The zoom file's bytes as a window reads its level from them on creation.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vessa/zoom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string label : {"main", ""}) {
    const auto level = vessa::stored_zoom(text, label);
    if (!level) continue;
    // Whatever the file says, the view gets a level it can show, and one
    // that the shortcuts step away from and back to.
    FUZZ_CHECK(std::isfinite(*level));
    FUZZ_CHECK(*level >= vessa::zoom_steps().front() && *level <= vessa::zoom_steps().back());
    FUZZ_CHECK(vessa::zoom_in(*level) >= *level && vessa::zoom_out(*level) <= *level);
  }
  return 0;
}
