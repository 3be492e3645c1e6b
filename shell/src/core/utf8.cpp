/*
 * Validates and decodes UTF-8 one sequence at a time: next_utf8_step reports the length, validity
 * and code point of the sequence at the front of a view, and the other functions loop over it.
 * first_invalid_utf8 and is_utf8 stop at the first bad step, decode_utf8_lossy replaces each bad
 * step with U+FFFD, and utf8_prefix cuts after a count of characters.
 */
#include "vessa/utf8.h"

namespace vessa {

Utf8Step next_utf8_step(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  // bytes must not be empty; every caller here checks that before calling.
  if (lead < 0x80) return {1, true, lead};

  // Well-formed sequences per lead byte: how many continuation bytes follow
  // and the narrower range the first of them must fall in, which is what
  // rules out overlong forms, surrogates and values above U+10FFFF.
  std::size_t continuations = 0;
  unsigned char first_low = 0x80;
  unsigned char first_high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    value = lead & 0x0Fu;
    if (lead == 0xE0) first_low = 0xA0;
    if (lead == 0xED) first_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    value = lead & 0x07u;
    if (lead == 0xF0) first_low = 0x90;
    if (lead == 0xF4) first_high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot lead a sequence and fail as one byte.
    return {1, false, 0};
  }

  for (std::size_t i = 1; i <= continuations; ++i) {
    const unsigned char low = i == 1 ? first_low : 0x80;
    const unsigned char high = i == 1 ? first_high : 0xBF;
    // A failure reports only the i bytes read so far, so the offending byte is read again as a new
    // lead: E2 41 fails with length 1, then 'A' decodes.
    if (i >= bytes.size() || byte(i) < low || byte(i) > high) return {i, false, 0};
    value = (value << 6) | (byte(i) & 0x3Fu);
  }
  return {continuations + 1, true, value};
}

std::size_t first_invalid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Step step = next_utf8_step(bytes.substr(at));
    if (!step.valid) return at;
    at += step.length;
  }
  return std::string_view::npos;
}

bool is_utf8(std::string_view bytes) {
  return first_invalid_utf8(bytes) == std::string_view::npos;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Step step = next_utf8_step(bytes);
    if (step.valid) {
      text.append(bytes.substr(0, step.length));
    } else {
      // One U+FFFD per failed step, so a truncated E2 82 yields a single replacement.
      text += "\xEF\xBF\xBD";
    }
    bytes.remove_prefix(step.length);
  }
  return text;
}

std::string_view utf8_prefix(std::string_view bytes, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t chars = 0; chars < max_chars && at < bytes.size(); ++chars) {
    // An invalid byte counts as one character.
    at += next_utf8_step(bytes.substr(at)).length;
  }
  return bytes.substr(0, at);
}

}  // namespace vessa
