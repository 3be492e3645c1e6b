#include "vessa/download_name.h"

#include <algorithm>
#include <array>

#include "vessa/utf8.h"

namespace vessa {

namespace {

// Longer "extensions" are more likely part of the name than a type, and
// keeping them whole would leave no room for the stem.
constexpr std::size_t kMaxExtension = 20;

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Characters that change how a name reads without being visible: C0 and C1
// controls, and the direction marks and overrides that can make
// "evil\u202Efdp.exe" display as "evilexe.pdf".
bool is_hidden_character(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  constexpr std::array<std::pair<char32_t, char32_t>, 3> kDirectional = {
      {{0x200E, 0x200F}, {0x202A, 0x202E}, {0x2066, 0x2069}}};
  return std::ranges::any_of(
      kDirectional, [c](const auto& range) { return c >= range.first && c <= range.second; });
}

bool names_something(std::string_view component) {
  return component.find_first_not_of(". ") != std::string_view::npos;
}

// The last component that is not empty, ".", ".." or the like.
std::string_view last_component(std::string_view path) {
  while (!path.empty()) {
    std::size_t start = path.size();
    while (start > 0 && !is_separator(path[start - 1])) --start;
    const std::string_view component = path.substr(start);
    if (names_something(component)) return component;
    path = path.substr(0, start == 0 ? 0 : start - 1);
  }
  return {};
}

std::string replace_hidden(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  while (!text.empty()) {
    const Utf8Step step = next_utf8_step(text);
    if (!step.valid || is_hidden_character(step.code_point)) {
      result.push_back('_');
    } else {
      result.append(text.substr(0, step.length));
    }
    text.remove_prefix(step.length);
  }
  return result;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The longest start of `text` of at most `max_bytes` that ends between two
// characters.
std::string_view cut_at_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

}  // namespace

std::string clean_download_name(std::string_view suggested) {
  std::string name = replace_hidden(last_component(suggested));
  // A leading dot would hide the file, and blanks around a name are
  // easily missed; neither belongs to what the server meant to name.
  const std::size_t first = name.find_first_not_of(". ");
  name.erase(0, std::min(first, name.size()));
  const std::size_t last = name.find_last_not_of(' ');
  name.erase(last == std::string::npos ? 0 : last + 1);
  if (name.empty()) return std::string(kFallbackDownloadName);
  return name;
}

std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtension) {
    return name.size();
  }
  // "archive.tar.gz" is an archive of type ".tar.gz"; a number belongs before it.
  constexpr std::string_view kTar = ".tar";
  const std::string_view stem = name.substr(0, dot);
  if (stem.size() > kTar.size() && stem.ends_with(kTar)) return dot - kTar.size();
  return dot;
}

std::string numbered_file_name(std::string_view name, unsigned number, std::size_t max_bytes) {
  const std::string suffix = number == 0 ? std::string() : " (" + std::to_string(number) + ")";
  std::string_view stem = name.substr(0, extension_start(name));
  std::string_view extension = name.substr(stem.size());
  if (stem.size() + suffix.size() + extension.size() <= max_bytes) {
    return std::string(stem) + suffix + std::string(extension);
  }
  // Keep the extension only while at least one byte of the stem still fits
  // beside it (with the number); otherwise the name is cut as a whole.
  if (extension.size() + suffix.size() >= max_bytes) {
    stem = name;
    extension = {};
  }
  if (suffix.size() >= max_bytes) return std::string(cut_at_boundary(name, max_bytes));
  const std::string_view kept = cut_at_boundary(stem, max_bytes - suffix.size() - extension.size());
  // An extension alone would make a hidden file of the download.
  if (kept.empty()) return std::string(cut_at_boundary(name, max_bytes - suffix.size())) + suffix;
  return std::string(kept) + suffix + std::string(extension);
}

}  // namespace vessa
