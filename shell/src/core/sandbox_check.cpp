/*
 * Gathers facts on whether bubblewrap sandboxing can work and turns them into one readable reason
 * it cannot, or none. read_sandbox_facts checks the two helper programs, the mount table, the
 * effective uid, bubblewrap's setuid bit and two kernel settings, with every path resolved under a
 * given root directory. sandbox_blocker checks the facts in a fixed order and reports the first
 * that blocks.
 */
#include "vessa/sandbox_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vessa {

namespace {

bool runnable(const std::filesystem::path& file) {
  return access(file.c_str(), X_OK) == 0;
}

std::optional<long> read_number(const std::filesystem::path& file) {
  std::ifstream in(file);
  long value = 0;
  // A missing file or text not starting with a number gives nullopt.
  if (in >> value) return value;
  return std::nullopt;
}

// Field five of each mountinfo line is the mount point as this process sees
// it, relative to its root; a root that is a mount has one line for "/".
bool mounts_root(const std::filesystem::path& mountinfo) {
  std::ifstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string skip;
    std::string mount_point;
    // Lines with fewer than five fields are skipped.
    if (fields >> skip >> skip >> skip >> skip >> mount_point && mount_point == "/") return true;
  }
  return false;
}

}  // namespace

SandboxFacts read_sandbox_facts(const std::filesystem::path& root) {
  // Dropping the leading '/' keeps the path under root; appending an absolute path would replace
  // root.
  const auto under = [&](const char* absolute) { return root / (absolute + 1); };
  SandboxFacts facts;
  facts.bwrap_runnable = runnable(under(kBwrapPath));
  facts.dbus_proxy_runnable = runnable(under(kDbusProxyPath));
  facts.root_is_mount_point = mounts_root(under("/proc/self/mountinfo"));
  facts.privileged = geteuid() == 0;
  struct stat bwrap {};
  facts.bwrap_setuid =
      stat(under(kBwrapPath).c_str(), &bwrap) == 0 && (bwrap.st_mode & S_ISUID) != 0;
  // nullopt when the setting cannot be read.
  facts.max_user_namespaces = read_number(under("/proc/sys/user/max_user_namespaces"));
  facts.unprivileged_userns_clone =
      read_number(under("/proc/sys/kernel/unprivileged_userns_clone"));
  return facts;
}

std::optional<std::string> sandbox_blocker(const SandboxFacts& facts) {
  if (!facts.bwrap_runnable) {
    return std::string("bubblewrap is not installed (") + kBwrapPath +
           " is missing or not executable)";
  }
  if (!facts.dbus_proxy_runnable) {
    return std::string("xdg-dbus-proxy is not installed (") + kDbusProxyPath +
           " is missing or not executable)";
  }
  if (!facts.root_is_mount_point) {
    return "the program runs in a chroot, where bubblewrap cannot make its namespaces";
  }
  // As root, or with setuid bubblewrap, unprivileged user namespaces are not needed, so the two
  // kernel settings are not checked.
  if (facts.privileged || facts.bwrap_setuid) return std::nullopt;
  // An unreadable setting is nullopt, which is not equal to 0, so it does not block.
  if (facts.max_user_namespaces == 0) {
    return "user namespaces are turned off on this machine (user.max_user_namespaces is 0)";
  }
  if (facts.unprivileged_userns_clone == 0) {
    return "user namespaces are turned off for users on this machine "
           "(kernel.unprivileged_userns_clone is 0)";
  }
  return std::nullopt;
}

}  // namespace vessa
