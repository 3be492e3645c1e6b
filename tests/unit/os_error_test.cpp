/*
 * Checks that os_error_text puts os_error_description's text before the number in parentheses, for
 * common errno values and for unknown numbers, including a negative one.
 */
#include "vessa/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

struct ErrorCase {
  int number;
  std::string description;
  std::string text;
};

TEST(OsError, IsTheSystemsDescriptionThenTheNumber) {
  const ErrorCase cases[] = {
      {ENOENT, "No such file or directory", "No such file or directory (os error 2)"},
      {EACCES, "Permission denied", "Permission denied (os error 13)"},
      {ENOTDIR, "Not a directory", "Not a directory (os error 20)"},
      {99999, "Unknown error 99999", "Unknown error 99999 (os error 99999)"},
      {-1, "Unknown error -1", "Unknown error -1 (os error -1)"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(vessa::os_error_description(c.number), c.description);
    EXPECT_EQ(vessa::os_error_text(c.number), c.text);
  }
}

}  // namespace
