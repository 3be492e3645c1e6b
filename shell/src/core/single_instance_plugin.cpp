#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "vessa/app.h"
#include "vessa/fd.h"
#include "vessa/os_error.h"
#include "vessa/runtime_dir.h"
#include "vessa/single_instance.h"

namespace vessa {
namespace {

void diagnostic(const std::string& message) {
  std::fprintf(stderr, "vessa single-instance: %s\n", message.c_str());
}

// The shell never looks at its command line, so the kernel's record of it
// is what a second launch forwards.
std::vector<std::string> own_arguments() {
  constexpr const char* kCmdline = "/proc/self/cmdline";
  const Fd fd(::open(kCmdline, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    diagnostic(std::string("cannot open ") + kCmdline + ": " + os_error_description(errno) +
               "; no arguments are forwarded");
    return {};
  }
  std::string all;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      diagnostic(std::string("cannot read ") + kCmdline + ": " + os_error_description(errno) +
                 "; no arguments are forwarded");
      return {};
    }
    if (n == 0) break;
    all.append(chunk, static_cast<std::size_t>(n));
  }

  // Every argument, the last included, ends with a NUL.
  std::vector<std::string> args;
  for (std::size_t begin = 0; begin < all.size();) {
    std::size_t end = all.find('\0', begin);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, begin, end - begin);
    begin = end + 1;
  }
  return args;
}

// Empty when unknown: the message then carries an empty working directory.
std::string working_directory() {
  std::vector<char> buffer(512);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  std::string cwd(buffer.data());
  return cwd.starts_with('/') ? cwd : std::string();
}

}  // namespace

SingleInstancePlugin::SingleInstancePlugin(Handler on_activation)
    : on_activation_(std::move(on_activation)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

std::unique_ptr<SingleInstancePlugin> SingleInstancePlugin::claim(std::string_view identifier,
                                                                  Handler on_activation) {
  auto plugin = std::make_unique<SingleInstancePlugin>(std::move(on_activation));
  if (!plugin->decide(identifier)) return nullptr;
  return plugin;
}

bool SingleInstancePlugin::decide(std::string_view identifier) {
  decided_ = true;
  identifier_ = std::string(identifier);
  const auto runtime_dir = user_runtime_dir();
  if (!runtime_dir) {
    unguarded_ = runtime_dir.error() + "; this launch neither hands over nor listens";
    return true;
  }
  // Activations reach the application only once the plug-in is initialized;
  // until then they wait in the socket's backlog.
  guard_ = std::make_unique<SingleInstanceGuard>(
      single_instance_paths(identifier, runtime_dir->string()),
      [this](std::vector<std::string> args, std::string cwd) {
        on_activation_(*app_, std::move(args), std::move(cwd));
      });
  const auto decision = guard_->claim(own_arguments(), working_directory());
  if (std::holds_alternative<SingleInstanceGuard::HandedOver>(decision)) return false;
  if (const auto* unguarded = std::get_if<SingleInstanceGuard::Unguarded>(&decision)) {
    unguarded_ = unguarded->reason;
  } else {
    primary_ = true;
  }
  return true;
}

Result<void> SingleInstancePlugin::initialize(App& app) {
  app_ = &app;
  const std::string& identifier = app.description().config.identifier;
  if (!decided_) {
    if (!decide(identifier)) {
      // The running copy takes over; this launch builds nothing further and
      // ends with the shell's ordinary exit.
      handed_over_ = true;
      app.exit(0);
      return {};
    }
  } else if (identifier != identifier_) {
    return fail("claimed for " + identifier_ + ", but the application is " + identifier);
  }
  if (!unguarded_.empty()) diagnostic(unguarded_);
  if (!primary_) return {};
  if (auto served = guard_->serve(); !served) {
    primary_ = false;
    diagnostic(served.error());
  }
  return {};
}

void SingleInstancePlugin::on_exit(App&) {
  // The socket is the running copy's, not this launch's.
  if (!guard_ || handed_over_) return;
  // Removed first: afterwards no launch can reach the closing listener.
  if (primary_) (void)guard_->remove_socket();
  guard_->stop();
}

}  // namespace vessa
