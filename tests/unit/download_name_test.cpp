/*
 * Table-driven checks for two name helpers. clean_download_name reduces a suggested name to a
 * single file-name component. numbered_file_name inserts a " (n)" counter and trims the result to
 * a byte limit without splitting a UTF-8 character. Every case gives the input and the exact
 * expected output.
 */
#include "vessa/download_name.h"

#include <gtest/gtest.h>

#include <string>

#include "vessa/utf8.h"

namespace {

using vessa::clean_download_name;
using vessa::numbered_file_name;

struct CleanCase {
  std::string suggested;
  std::string expected;
};

TEST(CleanDownloadName, KeepsOnlyASafeLastComponent) {
  // Only the last component that is neither empty nor a dot component survives, whichever slash
  // separates the components; ".." is dropped, not resolved. Leading dots and spaces are stripped.
  // Control bytes become "_", as does each invalid byte, and an incomplete trailing sequence
  // becomes a single "_". A name left empty becomes "download".
  const CleanCase cases[] = {
      {"report.pdf", "report.pdf"},
      {"Résumé 2024.pdf", "Résumé 2024.pdf"},
      {"../../x", "x"},
      {"..\\..\\windows\\evil.exe", "evil.exe"},
      {"/etc/passwd", "passwd"},
      {"dir/sub/", "sub"},
      {"a/..", "a"},
      {"a/./.", "a"},
      {".bashrc", "bashrc"},
      {"...hidden", "hidden"},
      {" . .name ", "name"},
      {"tab\there", "tab_here"},
      {"line\nbreak\r.txt", "line_break_.txt"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"del\x7f.txt", "del_.txt"},
      {"c1\xc2\x85.txt", "c1_.txt"},
      {"evil\xe2\x80\xae"
       "fdp.exe",
       "evil_fdp.exe"},
      {"iso\xe2\x81\xa6late", "iso_late"},
      {"bad\xff\xfe.bin", "bad__.bin"},
      {"cut\xe2\x82", "cut_"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"../..", "download"},
      {"/", "download"},
      {"   ", "download"},
      {"...", "download"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_download_name(c.suggested), c.expected) << "suggested: " << c.suggested;
  }
}

struct NumberCase {
  std::string name;
  unsigned number;
  std::size_t max_bytes;
  std::string expected;
};

TEST(NumberedFileName, AddsTheNumberBeforeTheExtensionAndFitsTheLimit) {
  // 300 bytes exceeds every limit used below, so the stem must be cut while the extension stays
  // whole. With a limit of 244 and ".pdf", 240 'a's remain; with the number 3, " (3)" takes 4 more
  // bytes, leaving 236.
  const std::string long_stem(300, 'a');
  // "é" is two bytes: a cut may fall only before or after both.
  std::string accents;
  for (int i = 0; i < 10; ++i) accents += "\xc3\xa9";
  // Only the last dot starts the extension, so "v1.2.3" numbers before ".3". An extension as long
  // as "averyveryverylongextension" is not treated as one, so the counter goes at the end. For the
  // accent cases, a limit of 11 minus ".txt" leaves 7 bytes, rounded down to 6, which is three
  // two-byte characters.
  const NumberCase cases[] = {
      {"report.pdf", 0, 255, "report.pdf"},
      {"report.pdf", 1, 255, "report (1).pdf"},
      {"report.pdf", 12, 255, "report (12).pdf"},
      {"archive.tar.gz", 2, 255, "archive (2).tar.gz"},
      {"README", 1, 255, "README (1)"},
      {"v1.2.3", 1, 255, "v1.2 (1).3"},
      {"name.averyveryverylongextension", 1, 255, "name.averyveryverylongextension (1)"},
      {long_stem + ".pdf", 0, 244, std::string(240, 'a') + ".pdf"},
      {long_stem + ".pdf", 3, 244, std::string(236, 'a') + " (3).pdf"},
      {long_stem, 0, 244, std::string(244, 'a')},
      {accents + ".txt", 0, 11, "\xc3\xa9\xc3\xa9\xc3\xa9.txt"},
      {accents + ".txt", 1, 15, "\xc3\xa9\xc3\xa9\xc3\xa9 (1).txt"},
      // No room for the stem beside the extension: the name is cut whole.
      {"ab.longext", 0, 8, "ab.longe"},
      {"\xf0\x9d\x92\xb3.pdf", 0, 6, "\xf0\x9d\x92\xb3.p"},
  };
  for (const auto& c : cases) {
    const std::string result = numbered_file_name(c.name, c.number, c.max_bytes);
    EXPECT_EQ(result, c.expected) << c.name << " #" << c.number << " in " << c.max_bytes;
    // Whatever the expected string says, every result must fit the limit and be valid UTF-8.
    EXPECT_LE(result.size(), c.max_bytes) << c.name;
    EXPECT_TRUE(vessa::is_utf8(result)) << c.name;
  }
}

}  // namespace
