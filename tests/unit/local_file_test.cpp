#include "vessa/local_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vessa/media_type.h"

namespace {

using namespace std::string_literals;

struct PathCase {
  std::string url;
  std::string path;
};

TEST(LocalFilePath, DecodesTheAddressedPath) {
  // Encoded and plain paths decode alike. An unencoded ? or # ends the path, so what follows is
  // dropped, even a bad escape such as %ZZ. Dot segments and doubled slashes are resolved:
  // home/u/../../../../etc/passwd cannot climb above / and gives /etc/passwd.
  const PathCase cases[] = {
      {"asset://localhost/%2Fhome%2Fu%2Fpictures%2Fa.png", "/home/u/pictures/a.png"},
      {"asset://localhost/home/u/pictures/a.png", "/home/u/pictures/a.png"},
      {"asset://localhost/%2fhome/u%2Fmixed/a.png", "/home/u/mixed/a.png"},
      {"asset://localhost/%2Fhome%2Fu%2F.config%2Fx", "/home/u/.config/x"},
      {"asset://localhost/home/u/.config/x", "/home/u/.config/x"},
      {"asset://localhost/%2Fhome%2Fu%2FMy%20Files%2Freport%202024.pdf",
       "/home/u/My Files/report 2024.pdf"},
      {"asset://localhost/home/u/My Files/a b.txt", "/home/u/My Files/a b.txt"},
      // "+" is an ordinary path character here, not an encoded space.
      {"asset://localhost/home/u/a+b.txt", "/home/u/a+b.txt"},
      {"asset://localhost/%2Fhome%2Fu%2F%C3%A9t%C3%A9%2F%E6%97%A5%E6%9C%AC.txt",
       "/home/u/\xc3\xa9t\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt"},
      // Encoded "?", "#" and "%" belong to the file name.
      {"asset://localhost/home/u/what%3F%23%25.txt", "/home/u/what?#%.txt"},
      {"asset://localhost/home/u/a.txt?v=2", "/home/u/a.txt"},
      {"asset://localhost/home/u/a.txt#part", "/home/u/a.txt"},
      {"asset://localhost/home/u/a.txt?x=%ZZ#y", "/home/u/a.txt"},
      {"asset://localhost/home/u/a.txt#x?y", "/home/u/a.txt"},
      {"asset://localhost/%2Fhome%2Fu%2F..%2F..%2Fetc%2Fpasswd", "/etc/passwd"},
      {"asset://localhost/home/u/../../../../etc/passwd", "/etc/passwd"},
      {"asset://localhost/home/./u//a.txt", "/home/u/a.txt"},
      {"asset://localhost/", "/"},
      {"asset://localhost/%2F", "/"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.url);
    const auto path = vessa::local_file_path(c.url);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(path->string(), c.path);
    // Each case's result must be absolute, and both empty-path forms give /.
    EXPECT_TRUE(path->is_absolute());
  }
}

TEST(LocalFilePath, RejectsOtherSchemesAndHosts) {
  const char* const cases[] = {
      "",
      "asset://localhost",
      "asset://evil.example/home/u/a.txt",
      "asset://localhost.evil.example/home/u/a.txt",
      "asset://localhost:8080/home/u/a.txt",
      "asset://user@localhost/home/u/a.txt",
      "asset:/localhost/home/u/a.txt",
      "asset:///home/u/a.txt",
      "file:///home/u/a.txt",
      "https://localhost/home/u/a.txt",
      "vessa://localhost/index.html",
      " asset://localhost/home/u/a.txt",
  };
  for (const char* url : cases) {
    SCOPED_TRACE(url);
    const auto path = vessa::local_file_path(url);
    // The streamed message is built only when the assertion fails, that is when the result is ok,
    // so reading the path there is valid.
    ASSERT_FALSE(path.ok()) << path->string();
    EXPECT_FALSE(path.error().empty());
  }
}

TEST(LocalFilePath, RejectsMalformedEscapesAndNulBytes) {
  // An escape needs % and exactly two hex digits; %00 and a raw NUL byte are refused as well.
  const std::string cases[] = {
      "asset://localhost/home/u/a%",           "asset://localhost/home/u/a%2",
      "asset://localhost/home/u/a%2G.txt",     "asset://localhost/home/u/a%G2.txt",
      "asset://localhost/home/u/a%%20.txt",    "asset://localhost/home/u/a% 2.txt",
      "asset://localhost/home/u/a%-1.txt",     "asset://localhost/home/u/a%00.txt",
      "asset://localhost/home/u/a.txt%00.png", "asset://localhost/home/u/a\0.txt"s,
  };
  for (const std::string& url : cases) {
    SCOPED_TRACE(url);
    const auto path = vessa::local_file_path(url);
    ASSERT_FALSE(path.ok()) << path->string();
    EXPECT_FALSE(path.error().empty());
  }
  // An escape cut short by the end of the address must not be completed by
  // whatever follows it in memory.
  const std::string_view whole = "asset://localhost/home/u/a%41";
  // Only the view's length counts: the byte just past the cut is the 1 of %41, which would
  // complete %4 if it were read.
  const auto cut = vessa::local_file_path(whole.substr(0, whole.size() - 1));
  EXPECT_FALSE(cut.ok()) << cut->string();
}

// first and last are inclusive positions, so a range's length is last - first + 1.
struct RangeCase {
  std::string header;
  std::uint64_t size;
  std::optional<std::uint64_t> first;  // absent: serve the whole file
  std::uint64_t last;
};

TEST(ParseRangeHeader, SelectsTheRequestedBytes) {
  // Worked: bytes=-50 of 1000 is the last 50 bytes, 1000 - 50 = 950 through 999; bytes=100- runs
  // to size - 1 = 999; bytes=0-0 has length 1.
  const RangeCase cases[] = {
      {"bytes=0-99", 1000, 0, 99},
      {"bytes=100-", 1000, 100, 999},
      {"bytes=-50", 1000, 950, 999},
      {"bytes=0-0", 1000, 0, 0},
      {"bytes=999-999", 1000, 999, 999},
      {"bytes=0-", 1, 0, 0},
      {"bytes=-1", 1, 0, 0},
      // A suffix longer than the file selects all of it.
      {"bytes=-5000", 1000, 0, 999},
      {"bytes=-1000", 1000, 0, 999},
      // A last position beyond the end is cut to the end.
      {"bytes=900-5000", 1000, 900, 999},
      {"bytes=0-18446744073709551615", 1000, 0, 999},
      // Several ranges, or a header that does not parse, serve the whole file.
      {"bytes=0-9,20-29", 1000, std::nullopt, 0},
      {"bytes=0-9, 20-29", 1000, std::nullopt, 0},
      {"", 1000, std::nullopt, 0},
      {"bytes=", 1000, std::nullopt, 0},
      {"bytes=-", 1000, std::nullopt, 0},
      {"bytes=5", 1000, std::nullopt, 0},
      {"bytes=a-b", 1000, std::nullopt, 0},
      {"bytes=1x-5", 1000, std::nullopt, 0},
      {"bytes=1-5x", 1000, std::nullopt, 0},
      {"bytes= 1-5", 1000, std::nullopt, 0},
      {"bytes=--5", 1000, std::nullopt, 0},
      {"bytes=1--5", 1000, std::nullopt, 0},
      {"bytes=+1-5", 1000, std::nullopt, 0},
      {"bytes=9-3", 1000, std::nullopt, 0},
      {"bytes=99999999999999999999-", 1000, std::nullopt, 0},
      {"items=0-5", 1000, std::nullopt, 0},
      {"bytes 0-5", 1000, std::nullopt, 0},
      {"0-5", 1000, std::nullopt, 0},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.header + " of " + std::to_string(c.size) + " bytes");
    // The answer is ok with no range to serve the whole file, ok with a range to serve part, and
    // an error when nothing can be served.
    const auto range = vessa::parse_range_header(c.header, c.size);
    ASSERT_TRUE(range.ok()) << range.error();
    ASSERT_EQ(range->has_value(), c.first.has_value());
    // Whole-file cases carry no positions to compare.
    if (!c.first) continue;
    EXPECT_EQ((*range)->first, *c.first);
    EXPECT_EQ((*range)->last, c.last);
    EXPECT_EQ((*range)->length(), c.last - *c.first + 1);
  }
}

TEST(ParseRangeHeader, RangesOutsideTheFileCannotBeSatisfied) {
  // A first position at or past the size, a zero-length suffix, or any range of an empty file is
  // an error, not a whole-file answer.
  const RangeCase cases[] = {
      {"bytes=1000-", 1000, std::nullopt, 0},
      {"bytes=1000-1100", 1000, std::nullopt, 0},
      {"bytes=5000-6000", 1000, std::nullopt, 0},
      {"bytes=-0", 1000, std::nullopt, 0},
      // Nothing can be selected from an empty file.
      {"bytes=0-", 0, std::nullopt, 0},
      {"bytes=0-0", 0, std::nullopt, 0},
      {"bytes=0-99", 0, std::nullopt, 0},
      {"bytes=-5", 0, std::nullopt, 0},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.header + " of " + std::to_string(c.size) + " bytes");
    const auto range = vessa::parse_range_header(c.header, c.size);
    // This message is only built when the result is ok, so value() is there to read.
    ASSERT_FALSE(range.ok()) << "selected " << (range.value() ? "a range" : "the whole file");
    EXPECT_FALSE(range.error().empty());
  }
}

struct MediaTypeCase {
  std::string path;
  std::string type;
};

TEST(MediaTypeForPath, FollowsTheExtensionInAnyCase) {
  // Only the text after the last dot of the final component counts, in any case. archive.tar.gz is
  // judged by gz and archive.gz.CSV by CSV. A name with no extension, an empty one after a
  // trailing dot, or an unlisted one gets application/octet-stream.
  const MediaTypeCase cases[] = {
      {"/index.html", "text/html"},
      {"/INDEX.HTML", "text/html"},
      {"/legacy.htm", "text/html"},
      {"/main.js", "text/javascript"},
      {"/main.JS", "text/javascript"},
      {"/module.mjs", "text/javascript"},
      {"/data.json", "application/json"},
      {"/styles.css", "text/css"},
      {"/styles.Css", "text/css"},
      {"/photo.jpeg", "image/jpeg"},
      {"/photo.JPG", "image/jpeg"},
      {"/logo.png", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/home/u/Music/song.mp3", "audio/mpeg"},
      {"/home/u/Music/song.m4a", "audio/mp4"},
      {"/home/u/Videos/clip.mp4", "video/mp4"},
      {"/home/u/Videos/clip.WEBM", "video/webm"},
      {"/fonts/a.woff", "font/woff"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/app.wasm", "application/wasm"},
      {"/sound.wav", "audio/wav"},
      {"/doc.pdf", "application/pdf"},
      {"relative/notes.txt", "text/plain"},
      {"/home/u/archive.tar.gz", "application/octet-stream"},
      {"/home/u/archive.gz.CSV", "text/csv"},
      {"/home/u/Makefile", "application/octet-stream"},
      {"/home/u/.bashrc", "application/octet-stream"},
      {"/home/u/trailing.", "application/octet-stream"},
      // A dot in a directory name is not an extension.
      {"/home/u/site.html/readme", "application/octet-stream"},
      {"/home/u/file.exe", "application/octet-stream"},
      {"/home/u/file.jss", "application/octet-stream"},
      {"/home/u/file.j", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const MediaTypeCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(vessa::media_type_for_path(c.path), c.type);
  }
}

}  // namespace
