// Whether the engine's bubblewrap sandbox can start on this machine. The
// engine ends the whole program (g_error) when it cannot launch a sandboxed
// web process: bwrap or xdg-dbus-proxy missing, or bwrap unable to make its
// namespaces. That holds for every launch, the one that would show an error
// page included, so no page can report it afterwards: the shell decides
// before the first web process, from facts that cost a few reads and no
// child process, and where the sandbox cannot start it stays off and each
// window says why.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vessa {

struct SandboxFacts {
  bool bwrap_runnable = false;
  bool dbus_proxy_runnable = false;
  // A chroot whose root is a plain directory: bwrap cannot make "/" a slave
  // mount there, and the kernel refuses it a user namespace.
  bool root_is_mount_point = false;
  // Without privilege, bwrap needs a user namespace of its own.
  bool privileged = false;
  bool bwrap_setuid = false;
  // The kernel's limits, where it has them; absent files leave them unset.
  std::optional<long> max_user_namespaces;
  std::optional<long> unprivileged_userns_clone;
};

inline constexpr const char* kBwrapPath = "/usr/bin/bwrap";
inline constexpr const char* kDbusProxyPath = "/usr/bin/xdg-dbus-proxy";

// Reads the facts under `root` ("/" but for tests).
SandboxFacts read_sandbox_facts(const std::filesystem::path& root = "/");

// Why the sandbox cannot start, in words for the user; nullopt when it can.
std::optional<std::string> sandbox_blocker(const SandboxFacts& facts);

}  // namespace vessa
