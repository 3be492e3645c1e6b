#include "vessa/download_place.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <system_error>

#include "vessa/download_name.h"
#include "vessa/fd.h"
#include "vessa/os_error.h"
#include "vessa/paths.h"

namespace vessa {

namespace {

// Far more than anyone keeps of one name; past it something is wrong with
// the directory, and trying on would only hide that.
constexpr unsigned kMaxNumber = 9999;

std::size_t name_limit(const std::filesystem::path& dir) {
  errno = 0;
  const long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
  // -1 with errno unchanged means "no limit"; any failure falls back to
  // the usual Linux limit.
  return limit > 0 ? static_cast<std::size_t>(limit) : std::size_t{NAME_MAX};
}

bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b) {
  // A directory that does not exist yet cannot be compared by identity.
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  const auto x = std::filesystem::weakly_canonical(a, error);
  if (error) return false;
  const auto y = std::filesystem::weakly_canonical(b, error);
  return !error && x == y;
}

bool exists_as_link_or_file(const std::filesystem::path& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

Result<std::filesystem::path> prepare_download_dir() {
  auto dir = user_download_dir();
  if (!dir) return fail(dir.error());
  if (const auto home = home_dir(); home && same_directory(*dir, *home)) {
    dir = *home / "Downloads";
  }
  std::error_code error;
  std::filesystem::create_directories(*dir, error);
  if (error) {
    return fail("cannot create the download directory \"" + dir->string() +
                "\": " + error.message());
  }
  if (!std::filesystem::is_directory(*dir, error)) {
    return fail("the download directory \"" + dir->string() + "\" is not a directory");
  }
  return dir;
}

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& dir,
                                                    std::string_view suggested,
                                                    std::string_view partial_suffix) {
  const std::size_t limit = name_limit(dir);
  if (partial_suffix.size() >= limit) {
    return fail("file names in \"" + dir.string() + "\" are too short for a download");
  }
  const std::string name = clean_download_name(suggested);
  for (unsigned number = 0; number <= kMaxNumber; ++number) {
    const std::filesystem::path path =
        dir / numbered_file_name(name, number, limit - partial_suffix.size());
    // The engine replaces whatever holds the partial name; a file of the
    // user's that happens to be called so must not be lost to it.
    if (exists_as_link_or_file(path.string() + std::string(partial_suffix))) continue;
    // O_EXCL also refuses a symbolic link in the name's place, so a link
    // planted there cannot redirect the download.
    const Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (file) return path;
    if (errno != EEXIST) {
      return fail("cannot create \"" + path.string() + "\": " + os_error_text(errno));
    }
  }
  return fail("no free name for \"" + name + "\" in \"" + dir.string() + "\"");
}

}  // namespace vessa
