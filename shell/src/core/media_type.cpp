/*
 * Guesses a media type from the extension of a file name. It falls back to
 * application/octet-stream when there is no extension or the extension is unknown.
 */
#include "vessa/media_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace vessa {

namespace {

// Must stay sorted by extension, because media_type_for_path finds entries by binary search and an
// entry out of order can go unfound.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kByExtension{{
    {"avif", "image/avif"},     {"bin", "application/octet-stream"},
    {"css", "text/css"},        {"csv", "text/csv"},
    {"gif", "image/gif"},       {"htm", "text/html"},
    {"html", "text/html"},      {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},     {"jpg", "image/jpeg"},
    {"js", "text/javascript"},  {"json", "application/json"},
    {"m4a", "audio/mp4"},       {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},      {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},       {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},       {"otf", "font/otf"},
    {"pdf", "application/pdf"}, {"png", "image/png"},
    {"svg", "image/svg+xml"},   {"ttf", "font/ttf"},
    {"txt", "text/plain"},      {"wasm", "application/wasm"},
    {"wav", "audio/wav"},       {"webm", "video/webm"},
    {"webp", "image/webp"},     {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

}  // namespace

std::string_view media_type_for_path(std::string_view path) {
  const auto slash = path.find_last_of('/');
  // Only the part after the last slash is searched for a dot, so "v1.2/readme" has no extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot wins: "a.tar.gz" looks up "gz", which is not in the table.
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  // Lowered so that "photo.JPG" finds the "jpg" entry and yields image/jpeg.
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = std::ranges::lower_bound(kByExtension, std::string_view(extension), {},
                                     &std::pair<std::string_view, std::string_view>::first);
  if (it == kByExtension.end() || it->first != extension) return "application/octet-stream";
  return it->second;
}

}  // namespace vessa
