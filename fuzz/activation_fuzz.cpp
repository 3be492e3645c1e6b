// The message a later launch sends to the running copy, as its listener
// decodes it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vessa/single_instance.h"

namespace {

// The sending side: whatever bytes a launch's working directory and argument
// hold, the running copy can decode what it sends.
void check_encoding_of(std::string_view bytes) {
  const std::string text(bytes);
  const auto decoded = vessa::decode_activation(vessa::encode_activation({{text, text}, text}));
  FUZZ_CHECK(decoded.ok());
  FUZZ_CHECK(decoded->args.size() == 2);
  FUZZ_CHECK(decoded->args[0] == decoded->args[1]);
  FUZZ_CHECK(decoded->cwd.empty() || decoded->cwd == text);
  if (!decoded->cwd.empty() || text.empty()) FUZZ_CHECK(decoded->args[0] == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  check_encoding_of(message);
  const auto decoded = vessa::decode_activation(message);
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().empty());
    return 0;
  }
  FUZZ_CHECK(!decoded->args.empty());
  const std::string encoded = vessa::encode_activation(*decoded);
  // A message with its NUL pair and a working directory free of NULs is
  // exactly what the sending side would have written for what it decodes to.
  const bool canonical = message.find(std::string_view("\0\0", 2)) != std::string_view::npos &&
                         decoded->cwd.find('\0') == std::string::npos;
  if (canonical) FUZZ_CHECK(encoded == message);
  const auto again = vessa::decode_activation(encoded);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->args == decoded->args);
  FUZZ_CHECK(again->cwd.empty() || again->cwd == decoded->cwd);
  return 0;
}
