/*
 * Tests the vessa::Fd descriptor owner and write_all on real descriptors: /dev/null opened
 * close-on-exec, a pipe drained by a second thread, and a file written by a forked child under a
 * file-size limit. Each Fd test saves the raw number before handing it over and probes it
 * afterwards with is_open. write_all answers errno values, so the child can pass its answer back
 * as its exit status.
 */
#include "vessa/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

int open_null() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// F_GETFD fails on a descriptor that is not open, so -1 here means closed.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

std::string pattern_bytes(std::size_t length) {
  std::string bytes(length, '\0');
  // 131 is odd, so i * 131 runs through all 256 byte values before repeating, and the i / 977 term
  // shifts that cycle every 977 bytes so the stream does not repeat every 256; for example, byte 1
  // is 131 and byte 2 is 262 & 0xFF = 6.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return bytes;
}

TEST(Fd, ClosesTheDescriptorItHoldsWhenDestroyed) {
  const int raw = open_null();
  ASSERT_GE(raw, 0);
  {
    const vessa::Fd fd(raw);
    EXPECT_TRUE(fd);
    EXPECT_EQ(fd.get(), raw);
  }
  EXPECT_FALSE(is_open(raw));
  EXPECT_FALSE(vessa::Fd());
  EXPECT_EQ(vessa::Fd().get(), -1);
}

TEST(Fd, MovingHandsTheDescriptorOverAndClosesTheOneReplaced) {
  vessa::Fd first(open_null());
  const int raw = first.get();
  vessa::Fd second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), raw);

  vessa::Fd third(open_null());
  const int replaced = third.get();
  third = std::move(second);
  EXPECT_FALSE(second);
  EXPECT_FALSE(is_open(replaced));
  EXPECT_EQ(third.get(), raw);
  EXPECT_TRUE(is_open(raw));
}

TEST(Fd, ResetClosesTheOldDescriptorUnlessItIsTheSameOne) {
  vessa::Fd fd(open_null());
  const int first = fd.get();
  // Resetting to the number already held must leave it open.
  fd.reset(first);
  EXPECT_TRUE(is_open(first));

  const int second = open_null();
  fd.reset(second);
  EXPECT_FALSE(is_open(first));
  EXPECT_EQ(fd.get(), second);
  fd.reset();
  EXPECT_FALSE(is_open(second));
  EXPECT_FALSE(fd);
}

TEST(Fd, CloseAnswersTheErrorOfTheCloseAndLeavesNothingHeld) {
  vessa::Fd fd(open_null());
  const int raw = fd.get();
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd);
  EXPECT_FALSE(is_open(raw));
  EXPECT_EQ(fd.close(), 0);

  // Closed behind its back: the second close fails, and says so.
  vessa::Fd stale(open_null());
  ASSERT_EQ(::close(stale.get()), 0);
  EXPECT_EQ(stale.close(), EBADF);
  EXPECT_FALSE(stale);
}

TEST(WriteAll, DeliversEveryByteThroughAPipeInOrder) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const vessa::Fd read_end(ends[0]);
  vessa::Fd write_end(ends[1]);
  // Far more than the pipe holds, so the writer waits on the reader.
  const std::string bytes = pattern_bytes(3 << 20);
  std::string received;
  std::thread reader([&] {
    char chunk[8192];
    for (ssize_t n; (n = ::read(read_end.get(), chunk, sizeof chunk)) > 0;) {
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(vessa::write_all(write_end.get(), bytes), 0);
  // Closing the write end gives the reader end-of-file; without it read blocks and join never
  // returns.
  write_end.reset();
  reader.join();
  EXPECT_EQ(received, bytes);
  // write_end now holds -1, so this expects empty input to be answered 0 without any write.
  EXPECT_EQ(vessa::write_all(write_end.get(), ""), 0);
}

struct LimitCase {
  rlim_t file_size_limit;
  std::size_t length;
  int error;            // what write_all answers
  std::size_t written;  // what the file holds afterwards
};

// A file size limit makes the kernel take only part of a write and refuse
// the next one: the short write is followed up, the refusal reported.
TEST(WriteAll, FollowsUpShortWritesAndAnswersTheErrorThatStopsThem) {
  // Worked: with a 4096-byte limit, 10000 bytes become a short write of 4096, the follow-up is
  // refused with EFBIG, and the file keeps the first 4096; a limit of 0 refuses the very first
  // byte.
  const LimitCase cases[] = {
      {4096, 10000, EFBIG, 4096},
      {4096, 4096, 0, 4096},
      {1000, 999, 0, 999},
      {0, 1, EFBIG, 0},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.file_size_limit) + ", " + std::to_string(c.length) +
                 " bytes");
    const TempDir dir;
    const std::string path = dir.file("limited");
    const std::string bytes = pattern_bytes(c.length);
    // The limit belongs to the whole process, so a child of its own bears it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ignores SIGXFSZ first, so an over-limit write fails with EFBIG rather than ending
    // the process by that signal.
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.file_size_limit, c.file_size_limit};
      const vessa::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      // Exit code 255 marks a setup failure, apart from the errno values write_all answers.
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || !fd) ::_exit(255);
      ::_exit(vessa::write_all(fd.get(), bytes));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.error);
    std::ifstream in(path, std::ios::binary);
    const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(held, bytes.substr(0, c.written));
  }
}

}  // namespace
