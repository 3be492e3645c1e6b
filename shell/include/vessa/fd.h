// Owned file descriptors, and writes that reach the end of what they were
// given.
#pragma once

#include <string_view>

namespace vessa {

// Closes the descriptor it holds when destroyed or given another one; -1
// stands for none. Moving hands the descriptor over.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the held descriptor, if any, and takes `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes the held descriptor now: 0, or the errno of a failed close, which
  // on some file systems is where a deferred write error shows. EINTR counts
  // as success, since Linux has released the descriptor by then anyway.
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, going on after short writes and interrupted calls:
// 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

}  // namespace vessa
