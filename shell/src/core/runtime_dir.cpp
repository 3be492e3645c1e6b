#include "vessa/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "vessa/os_error.h"

namespace vessa {
namespace {

bool private_to_this_user(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

Result<std::filesystem::path> user_runtime_dir(const std::filesystem::path& fallback_parent) {
  // The variable is the session's word; whatever it names is checked all the
  // same, since a wrong one would put the socket where others can reach it.
  if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set != nullptr && set[0] == '/') {
    struct stat st {};
    if (::stat(set, &st) == 0 && private_to_this_user(st)) return std::filesystem::path(set);
  }

  const uid_t uid = ::geteuid();
  const std::filesystem::path dir = fallback_parent / ("vessa-" + std::to_string(uid));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    return fail("cannot create the runtime directory " + dir.string() + ": " +
                os_error_description(error));
  }
  // lstat: a link planted under the name would lead elsewhere.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    const int error = errno;
    return fail("cannot inspect the runtime directory " + dir.string() + ": " +
                os_error_description(error));
  }
  if (!S_ISDIR(st.st_mode)) {
    return fail("the runtime directory " + dir.string() + " is not a directory");
  }
  if (st.st_uid != uid) {
    return fail("the runtime directory " + dir.string() + " belongs to uid " +
                std::to_string(st.st_uid) + ", not to this user (uid " + std::to_string(uid) + ")");
  }
  // Ours but opened up by hand: closed again rather than refused.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    const int error = errno;
    return fail("cannot restrict the runtime directory " + dir.string() +
                " to its owner: " + os_error_description(error));
  }
  return dir;
}

}  // namespace vessa
