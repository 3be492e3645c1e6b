/*
 * Owns a POSIX file descriptor, where -1 means none held. Moves hand the descriptor over and leave
 * the source at -1. write_all writes a whole buffer, retrying after EINTR and after short writes.
 */
#include "vessa/fd.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vessa {

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(std::exchange(other.fd_, -1));
  return *this;
}

void Fd::reset(int fd) noexcept {
  // Resetting to the descriptor already held does not close it, so the kept descriptor stays
  // valid.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int Fd::close() noexcept {
  if (fd_ < 0) return 0;
  const int closed = ::close(std::exchange(fd_, -1));
  return closed != 0 && errno != EINTR ? errno : 0;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace vessa
