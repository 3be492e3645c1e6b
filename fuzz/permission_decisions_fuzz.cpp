// A permission-decisions file's bytes as the shell reads them at start-up,
// and the text it writes back from what it read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vessa/permission_decisions.h"
#include "vessa/web_origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = vessa::parse_permission_decisions(text);
  if (!read) {
    FUZZ_CHECK(!read.error().empty());
    return 0;
  }
  for (const auto& [origin, kinds] : read->origins()) {
    FUZZ_CHECK(vessa::web_origin(origin) == origin);
    for (const auto& entry : kinds) FUZZ_CHECK(!entry.first.empty());
  }
  // What is written is read back the same on the next start, and written
  // again byte for byte.
  const std::string saved = vessa::serialize_permission_decisions(*read);
  const auto reread = vessa::parse_permission_decisions(saved);
  FUZZ_CHECK(reread);
  FUZZ_CHECK(*reread == *read);
  FUZZ_CHECK(vessa::serialize_permission_decisions(*reread) == saved);
  return 0;
}
