/*
 * Tests the sandbox checks in two parts. sandbox_blocker turns a SandboxFacts record into the
 * first reason bubblewrap cannot start, or into nothing. read_sandbox_facts fills that record from
 * files beneath a given root. Every case in the blocker table starts from one record that passes
 * for an unprivileged user and changes only the fact under test. The reading test builds a fake
 * machine tree in a temporary directory.
 */
#include "vessa/sandbox_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

namespace {

using vessa::SandboxFacts;

// Every check passes with these values: any nonzero namespace limit and a switch value of 1 let an
// unprivileged user start the sandbox.
SandboxFacts usable_as_user() {
  SandboxFacts facts;
  facts.bwrap_runnable = true;
  facts.dbus_proxy_runnable = true;
  facts.root_is_mount_point = true;
  facts.max_user_namespaces = 15000;
  facts.unprivileged_userns_clone = 1;
  return facts;
}

TEST(SandboxBlocker, NamesTheFirstThingThatStopsBubblewrap) {
  struct Case {
    const char* name;
    void (*change)(SandboxFacts&);
    const char* cause;  // a part of the message; null when the sandbox can start
  };
  // Order and privilege matter here. With both programs missing, only the bwrap message is
  // expected. A root that is not a mount point blocks even a privileged caller. Privilege or a
  // setuid bwrap lifts the user-namespace checks.
  const Case cases[] = {
      {"everything in place", [](SandboxFacts&) {}, nullptr},
      {"no bwrap", [](SandboxFacts& f) { f.bwrap_runnable = false; }, "/usr/bin/bwrap is missing"},
      {"no proxy", [](SandboxFacts& f) { f.dbus_proxy_runnable = false; },
       "xdg-dbus-proxy is not installed"},
      {"both missing names bwrap first",
       [](SandboxFacts& f) { f.bwrap_runnable = f.dbus_proxy_runnable = false; },
       "bubblewrap is not installed"},
      {"chroot", [](SandboxFacts& f) { f.root_is_mount_point = false; }, "chroot"},
      {"chroot even for root",
       [](SandboxFacts& f) {
         f.root_is_mount_point = false;
         f.privileged = true;
       },
       "chroot"},
      {"no user namespaces", [](SandboxFacts& f) { f.max_user_namespaces = 0; },
       "user.max_user_namespaces is 0"},
      {"none for users", [](SandboxFacts& f) { f.unprivileged_userns_clone = 0; },
       "kernel.unprivileged_userns_clone is 0"},
      {"root needs no user namespace",
       [](SandboxFacts& f) {
         f.privileged = true;
         f.max_user_namespaces = 0;
       },
       nullptr},
      {"a setuid bwrap needs none either",
       [](SandboxFacts& f) {
         f.bwrap_setuid = true;
         f.unprivileged_userns_clone = 0;
       },
       nullptr},
      {"kernels without the Debian switch",
       [](SandboxFacts& f) { f.unprivileged_userns_clone.reset(); }, nullptr},
  };
  for (const Case& c : cases) {
    SandboxFacts facts = usable_as_user();
    c.change(facts);
    const auto blocker = vessa::sandbox_blocker(facts);
    // Causes are matched as substrings, so each case names only the distinctive part of the
    // message.
    if (c.cause == nullptr) {
      EXPECT_FALSE(blocker) << c.name << ": " << *blocker;
    } else {
      ASSERT_TRUE(blocker) << c.name;
      EXPECT_NE(blocker->find(c.cause), std::string::npos) << c.name << ": " << *blocker;
    }
  }
}

// The mode is set after writing so it is exact whatever the umask, and missing parent directories
// are created first.
void write(const std::filesystem::path& file, const std::string& text, mode_t mode = 0644) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
  chmod(file.c_str(), mode);
}

TEST(SandboxFacts, ReadFromTheMachinesFiles) {
  testsupport::TempDir root;
  const auto& dir = root.path();
  // 04755 is the setuid bit plus rwxr-xr-x, so bwrap reads as both runnable and setuid. The
  // proxy's 0644 has no execute bit, so the proxy reads as not runnable.
  write(dir / "usr/bin/bwrap", "", 04755);
  write(dir / "usr/bin/xdg-dbus-proxy", "", 0644);
  // The fifth field of a mountinfo line is the mount point, and neither line mounts "/" itself, so
  // the root reads as not a mount point.
  write(dir / "proc/self/mountinfo",
        "25 1 254:0 /srv/root /srv/root rw,relatime - ext4 /dev/vda rw\n"
        "26 25 0:5 / /dev rw - devtmpfs udev rw\n");
  write(dir / "proc/sys/user/max_user_namespaces", "0\n");
  const SandboxFacts facts = vessa::read_sandbox_facts(dir);
  EXPECT_TRUE(facts.bwrap_runnable);
  EXPECT_TRUE(facts.bwrap_setuid);
  EXPECT_FALSE(facts.dbus_proxy_runnable);
  EXPECT_FALSE(facts.root_is_mount_point);
  EXPECT_EQ(facts.max_user_namespaces, 0);
  // No unprivileged_userns_clone file was written, so that optional fact stays empty.
  EXPECT_FALSE(facts.unprivileged_userns_clone);

  // Here the mount point field is "/", which turns root_is_mount_point true.
  write(dir / "proc/self/mountinfo", "22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n");
  EXPECT_TRUE(vessa::read_sandbox_facts(dir).root_is_mount_point);
}

}  // namespace
