// run_command("true") against the least a program can do for the same
// result: posix_spawnp of `sh -c true` with both output streams piped, read
// to their ends, and the child reaped. Both sides start the same shell, so
// the ratio shows what run_command adds around the process start.
//
// The two sides take turns in small batches, alternating which goes first,
// so drift of the machine during the run weighs on both alike. The ratio is
// the median of the per-round ratios: a burst of load from elsewhere spoils
// one round's pair, not one side's whole figure.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command/run_command.h"
#include "median.h"

extern char** environ;

namespace {

using bench::median;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what, int error) {
  std::fprintf(stderr, "spawn benchmark: %s: %s\n", what, std::strerror(error));
  std::exit(1);
}

void read_to_end(int fd) {
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) continue;
    if (got == 0) return;
    if (errno != EINTR) die("read", errno);
  }
}

// The reference. Reading one stream after the other is enough here: the
// child writes nothing, so neither pipe can fill up.
void bare_spawn() {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) die("pipe2", errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  char sh[] = "sh";
  char dash_c[] = "-c";
  char command[] = "true";
  char* argv[] = {sh, dash_c, command, nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, sh, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) die("posix_spawnp", error);
  ::close(out[1]);
  ::close(err[1]);
  read_to_end(out[0]);
  read_to_end(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid", errno);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "spawn benchmark: sh -c true did not exit with 0\n");
    std::exit(1);
  }
}

void ours() {
  const auto outcome = morvane::command::run_command("true");
  if (!outcome.ok) {
    std::fprintf(stderr, "spawn benchmark: run_command(\"true\") failed: %s\n",
                 outcome.text.c_str());
    std::exit(1);
  }
}

// Mean time of one call over a batch, in microseconds.
template <class F>
double batch_mean_us(F run, int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) run();
  const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
  return spent.count() / count;
}

int parse_count(const char* text, const char* name) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 1000000) {
    std::fprintf(stderr, "spawn benchmark: %s must be a positive number\n", name);
    std::exit(2);
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  int batch = 40;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = parse_count(argv[++i], "--rounds");
    } else if (arg == "--batch" && i + 1 < argc) {
      batch = parse_count(argv[++i], "--batch");
    } else {
      std::fprintf(stderr,
                   "usage: %s [--rounds N] [--batch N]\n"
                   "  N rounds (default 30) of one batch (default 40 calls) per side\n",
                   argv[0]);
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }

  // Unmeasured: brings sh and the loader's caches into memory for both.
  batch_mean_us(bare_spawn, std::max(10, batch / 5));
  batch_mean_us(ours, std::max(10, batch / 5));

  std::vector<double> bare_means;
  std::vector<double> our_means;
  std::vector<double> ratios;
  std::printf("%-7s %16s %16s %8s\n", "round", "run_command us", "bare spawn us", "ratio");
  for (int round = 0; round < rounds; ++round) {
    double mine = 0;
    double bare = 0;
    if (round % 2 == 0) {
      mine = batch_mean_us(ours, batch);
      bare = batch_mean_us(bare_spawn, batch);
    } else {
      bare = batch_mean_us(bare_spawn, batch);
      mine = batch_mean_us(ours, batch);
    }
    our_means.push_back(mine);
    bare_means.push_back(bare);
    ratios.push_back(mine / bare);
    std::printf("%-7d %16.1f %16.1f %8.3f\n", round + 1, mine, bare, mine / bare);
  }
  const double mine = median(our_means);
  const double bare = median(bare_means);
  std::printf("\nrun_command(\"true\") vs posix_spawnp(sh -c true), %d rounds x %d calls each\n",
              rounds, batch);
  std::printf("  run_command   median %8.1f us/call  %8.0f calls/s\n", mine, 1e6 / mine);
  std::printf("  bare spawn    median %8.1f us/call  %8.0f calls/s\n", bare, 1e6 / bare);
  const double ratio = median(ratios);
  std::printf(
      "  time ratio run_command/bare: median of rounds %.3f, of medians %.3f (goal <= 1.20)\n",
      ratio, mine / bare);
  // One line for bench/bridge/run.sh to collect.
  std::printf(
      "summary\trun_command(\"true\") vs bare posix_spawnp, time per call\t%.1f us\t%.1f "
      "us\t%.3f\t<= 1.20\n",
      mine, bare, ratio);
  return 0;
}
