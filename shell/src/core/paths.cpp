#include "vessa/paths.h"

#include <cstdlib>
#include <string>

namespace vessa {

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  // Relative values of XDG variables are invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / identifier;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return fail("cannot determine the data directory: neither XDG_DATA_HOME nor HOME is set");
  }
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

}  // namespace vessa
