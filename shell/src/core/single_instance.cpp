#include "vessa/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "vessa/fd.h"
#include "vessa/os_error.h"
#include "vessa/utf8.h"

namespace vessa {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::string ms_text(milliseconds duration) {
  return std::to_string(duration.count()) + " ms";
}

timeval to_timeval(milliseconds duration) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(duration.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((duration.count() % 1000) * 1000);
  return tv;
}

// Neither a broken sequence nor a NUL, which separates the message's parts.
bool is_clean_utf8(std::string_view text) {
  return is_utf8(text) && text.find('\0') == std::string_view::npos;
}

// Each byte that breaks UTF-8 (or is a NUL) becomes U+FFFD on its own.
void append_repaired(std::string& out, std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  while (!text.empty()) {
    const Utf8Step step = next_utf8_step(text);
    if (step.valid && step.code_point != U'\0') {
      out.append(text.substr(0, step.length));
      text.remove_prefix(step.length);
    } else {
      out += kReplacement;
      text.remove_prefix(1);
    }
  }
}

std::string owner_text(uid_t uid) {
  const std::string id = "uid " + std::to_string(uid);
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return "user " + std::string(found->pw_name) + " (" + id + ")";
  }
  return id;
}

std::string file_kind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  return "a special file";
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Serializes start-up decisions (and removal) between launches. flock
// belongs to the open file description, so separate launches and separate
// guards in one process exclude each other alike. The file is never
// removed: a launch could otherwise lock a file that a second launch has
// already replaced with a new one, and both would go ahead.
Result<Fd> lock_start_up(const std::string& lock_path, milliseconds patience) {
  Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) {
    const int error = errno;
    return fail("cannot open the lock file " + lock_path + ": " + os_error_description(error));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    const int error = errno;
    return fail("cannot inspect the lock file " + lock_path + ": " + os_error_description(error));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail("the lock file " + lock_path + " is " + file_kind(st.st_mode) +
                ", not a regular file");
  }
  // Whoever owns the lock file can hold it and stall every launch.
  if (st.st_uid != ::geteuid()) {
    return fail("the lock file " + lock_path + " belongs to " + owner_text(st.st_uid) +
                ", not to this user (" + owner_text(::geteuid()) + ")");
  }
  // Polled rather than blocking so a launch that hangs while holding the
  // lock costs the others a bounded wait, not their start-up.
  const auto deadline = Clock::now() + patience;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) {
      return fail("cannot lock " + lock_path + ": " + os_error_description(error));
    }
    if (Clock::now() >= deadline) {
      return fail("another launch has held " + lock_path + " for more than " + ms_text(patience));
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  return fd;
}

enum class Contact { Sent, Stale, Failed };

struct ContactResult {
  Contact contact;
  std::string reason;
};

ContactResult hand_over(const std::string& path, std::string_view message, milliseconds timeout) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    const int error = errno;
    return {Contact::Failed, "cannot create a socket: " + os_error_description(error)};
  }
  // Also bounds connect, which waits while the running copy's backlog is full.
  const timeval tv = to_timeval(timeout);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  const sockaddr_un address = socket_address(path);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    if (error == ECONNREFUSED || error == ENOENT) return {Contact::Stale, {}};
    if (error == EAGAIN || error == EWOULDBLOCK) {
      return {Contact::Failed,
              "the instance at " + path + " accepted no connection within " + ms_text(timeout)};
    }
    return {Contact::Failed, "cannot connect to " + path + ": " + os_error_description(error)};
  }
  for (std::size_t sent = 0; sent < message.size();) {
    const ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        return {Contact::Failed, "the instance at " + path + " took no activation message within " +
                                     ms_text(timeout)};
      }
      return {Contact::Failed,
              "cannot send the activation message to " + path + ": " + os_error_description(error)};
    }
    sent += static_cast<std::size_t>(n);
  }
  return {Contact::Sent, {}};
}

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};

  static FileIdentity of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_ctim}; }
  // The change time tells a new file apart from an old one whose inode
  // number the file system has handed out again.
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

// The reason a path cannot be a Unix socket address, if it cannot.
std::optional<std::string> overlong(const std::string& path) {
  if (path.size() < sizeof(sockaddr_un::sun_path)) return std::nullopt;
  return "the socket path " + path + " is " + std::to_string(path.size()) +
         " bytes long; a Unix socket address holds at most " +
         std::to_string(sizeof(sockaddr_un::sun_path) - 1);
}

// What one candidate path means to this user's launch.
struct Visit {
  enum Kind {
    free,         // nothing there, or a dead socket of this user's, now removed
    handed_over,  // a running copy of this user's took the message
    foreign,      // another user's: neither contacted nor touched
    blocked,      // unusable; the reason says why
  } kind;
  std::string reason;
};

Visit visit(const std::string& path, std::string_view message, milliseconds timeout) {
  if (auto too_long = overlong(path)) return {Visit::blocked, *too_long};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT) return {Visit::free, {}};
    return {Visit::blocked, "cannot inspect " + path + ": " + os_error_description(error)};
  }
  // The working directory and arguments are this user's business only. A
  // dead socket of another user's is theirs just the same: this user may
  // not remove it, and its owner's next launch will.
  if (st.st_uid != ::geteuid()) {
    return {Visit::foreign, path + " belongs to " + owner_text(st.st_uid) + ", not to this user (" +
                                owner_text(::geteuid()) + "); the activation is not sent to it"};
  }
  if (!S_ISSOCK(st.st_mode)) {
    return {Visit::blocked,
            path + " is " + file_kind(st.st_mode) + ", not a socket; it is left untouched"};
  }
  const ContactResult contact = hand_over(path, message, timeout);
  if (contact.contact == Contact::Sent) return {Visit::handed_over, {}};
  if (contact.contact == Contact::Failed) return {Visit::blocked, contact.reason};
  // Nobody accepts: a copy ended without removing its socket. Should the
  // removal fail, bind says why.
  ::unlink(path.c_str());
  return {Visit::free, {}};
}

}  // namespace

std::string single_instance_socket_path(std::string_view identifier) {
  std::string path = "/tmp/";
  for (const char c : identifier) path += (c == '.' || c == '-') ? '_' : c;
  return path + "_si.sock";
}

SingleInstancePaths single_instance_paths(std::string_view identifier,
                                          const std::string& runtime_dir) {
  std::string shared = single_instance_socket_path(identifier);
  // The same name as the shared socket's, in this user's directory.
  const std::string name = shared.substr(shared.rfind('/') + 1);
  const std::string base = name.substr(0, name.size() - std::string_view(".sock").size());
  return {std::move(shared), runtime_dir + "/" + name, runtime_dir + "/" + base + ".lock"};
}

std::string encode_activation(const Activation& activation) {
  std::string message = is_clean_utf8(activation.cwd) ? activation.cwd : std::string();
  message.append(2, '\0');
  for (std::size_t i = 0; i < activation.args.size(); ++i) {
    if (i > 0) message += '\0';
    append_repaired(message, activation.args[i]);
  }
  return message;
}

Result<Activation> decode_activation(std::string_view message) {
  if (const std::size_t bad = first_invalid_utf8(message); bad != std::string_view::npos) {
    return fail("the message is not valid UTF-8 (at byte " + std::to_string(bad) + ")");
  }
  Activation activation;
  const std::size_t pair = message.find(std::string_view("\0\0", 2));
  if (pair == std::string_view::npos) {
    activation.args.emplace_back();
    return activation;
  }
  activation.cwd = std::string(message.substr(0, pair));
  const std::string_view args = message.substr(pair + 2);
  for (std::size_t begin = 0;;) {
    const std::size_t end = args.find('\0', begin);
    activation.args.emplace_back(args.substr(begin, end - begin));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return activation;
}

struct SingleInstanceGuard::State {
  SingleInstancePaths paths;
  // The socket in use: the shared path or the fallback.
  std::string path;
  // The last bind found the path taken by someone else.
  bool taken_meanwhile = false;
  ActivationHandler handler;
  SingleInstanceOptions options;
  bool started = false;
  std::optional<FileIdentity> bound;
  Fd listener;
  Fd wake_read;
  Fd wake_write;
  std::atomic<bool> stopping{false};
  std::thread thread;

  void log(const std::string& message) const {
    if (options.log) {
      options.log(message);
    } else {
      std::fprintf(stderr, "vessa single-instance: %s\n", message.c_str());
    }
  }

  // True when stop() asked the listener to end within the wait.
  bool woken(int timeout_ms) const {
    pollfd wake{wake_read.get(), POLLIN, 0};
    return ::poll(&wake, 1, timeout_ms) > 0;
  }

  Decision become_primary();
  void listen_loop();
  Result<std::string> receive(int connection) const;
  void serve(int connection) const;
};

SingleInstanceGuard::Decision SingleInstanceGuard::State::become_primary() {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const int error = errno;
    return Unguarded{"cannot create the listener's wake-up pipe: " + os_error_description(error)};
  }
  Fd wake_r(pipe_fds[0]);
  Fd wake_w(pipe_fds[1]);

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    const int error = errno;
    return Unguarded{"cannot create a socket: " + os_error_description(error)};
  }
  if (auto too_long = overlong(path)) return Unguarded{*too_long};
  const sockaddr_un address = socket_address(path);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    taken_meanwhile = error == EADDRINUSE;
    return Unguarded{"cannot bind " + path + ": " + os_error_description(error)};
  }
  // Until listen() every connect is refused, so nobody can reach the socket
  // while it still carries the umask's wider mode.
  const auto undo = [&](const std::string& reason) {
    ::unlink(path.c_str());
    return Unguarded{reason};
  };
  if (::chmod(path.c_str(), 0600) != 0) {
    const int error = errno;
    return undo("cannot restrict " + path + " to its owner: " + os_error_description(error));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int error = errno;
    return undo("cannot inspect " + path + " after binding it: " + os_error_description(error));
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    const int error = errno;
    return undo("cannot listen on " + path + ": " + os_error_description(error));
  }

  listener = std::move(fd);
  wake_read = std::move(wake_r);
  wake_write = std::move(wake_w);
  bound = FileIdentity::of(st);
  return Primary{};
}

void SingleInstanceGuard::State::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      log("the listener on " + path +
          " stopped: cannot wait for connections: " + os_error_description(error));
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      const int error = errno;
      if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED) {
        continue;
      }
      log("cannot accept an activation on " + path + ": " + os_error_description(error));
      // A lasting failure such as too many open files would otherwise spin.
      if (woken(100)) return;
      continue;
    }
    serve(connection.get());
  }
}

Result<std::string> SingleInstanceGuard::State::receive(int connection) const {
  const std::size_t limit = options.max_message_bytes;
  const auto deadline = Clock::now() + options.read_timeout;
  std::string message;
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return fail("no complete message within " + ms_text(options.read_timeout));
    }
    pollfd fds[2] = {{connection, POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
    const int ready =
        ::poll(fds, 2, static_cast<int>(std::min<milliseconds::rep>(left.count(), 60000)));
    if (ready < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return fail("cannot wait for the message: " + os_error_description(error));
    }
    if (fds[1].revents != 0) return fail("the listener is stopping");
    if (ready == 0) continue;
    // Reading at most one byte past the limit keeps the buffer bounded.
    const std::size_t room = limit - message.size();
    const std::size_t want = room < sizeof chunk ? room + 1 : sizeof chunk;
    const ssize_t n = ::read(connection, chunk, want);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return fail("cannot read the message: " + os_error_description(error));
    }
    if (n == 0) return message;
    message.append(chunk, static_cast<std::size_t>(n));
    if (message.size() > limit) {
      return fail("the message is longer than " + std::to_string(limit) + " bytes");
    }
  }
}

void SingleInstanceGuard::State::serve(int connection) const {
  auto message = receive(connection);
  if (stopping) return;
  if (!message) {
    log("activation ignored: " + message.error());
    return;
  }
  auto activation = decode_activation(*message);
  if (!activation) {
    log("activation ignored: " + activation.error());
    return;
  }
  // The listener outlives any one activation, whatever the handler does.
  try {
    handler(std::move(activation->args), std::move(activation->cwd));
  } catch (const std::exception& e) {
    log("the activation handler failed: " + std::string(e.what()));
  } catch (...) {
    log("the activation handler failed");
  }
}

SingleInstanceGuard::SingleInstanceGuard(SingleInstancePaths paths, ActivationHandler handler,
                                         SingleInstanceOptions options)
    : state_(std::make_unique<State>()) {
  state_->path = paths.socket;
  state_->paths = std::move(paths);
  state_->handler = std::move(handler);
  state_->options = std::move(options);
}

SingleInstanceGuard::SingleInstanceGuard(std::string socket_path, ActivationHandler handler,
                                         SingleInstanceOptions options)
    : SingleInstanceGuard(SingleInstancePaths{socket_path, {}, socket_path + ".lock"},
                          std::move(handler), std::move(options)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  stop();
}

const std::string& SingleInstanceGuard::socket_path() const {
  return state_->path;
}

const std::string& SingleInstanceGuard::lock_path() const {
  return state_->paths.lock;
}

SingleInstanceGuard::Decision SingleInstanceGuard::claim(const std::vector<std::string>& args,
                                                         const std::string& cwd) {
  State& s = *state_;
  if (s.started) return Unguarded{"the guard for " + s.path + " has already been started"};
  s.started = true;
  if (auto too_long = overlong(s.paths.socket)) return Unguarded{*too_long};

  // Held until the listener is bound, so that of two launches that both
  // find no socket only one binds, and neither removes the other's socket.
  auto lock = lock_start_up(s.paths.lock, s.options.lock_timeout);
  if (!lock) return Unguarded{lock.error()};

  const std::string message = encode_activation({args, cwd});
  const Visit shared = visit(s.paths.socket, message, s.options.send_timeout);
  if (shared.kind == Visit::handed_over) return HandedOver{};
  if (shared.kind == Visit::blocked) return Unguarded{shared.reason};
  if (s.paths.fallback.empty()) {
    if (shared.kind == Visit::foreign) return Unguarded{shared.reason};
    return s.become_primary();
  }

  // Looked at even when the shared path is free: a copy of this user's may
  // have started there while the path was another user's, and stays the
  // one running copy.
  const Visit own = visit(s.paths.fallback, message, s.options.send_timeout);
  if (own.kind == Visit::handed_over) {
    s.path = s.paths.fallback;
    return HandedOver{};
  }
  if (shared.kind == Visit::free) {
    Decision decision = s.become_primary();
    // Another user may bind the shared path between our look and our bind;
    // their lock is not ours.
    const auto* unguarded = std::get_if<Unguarded>(&decision);
    if (unguarded == nullptr || !s.taken_meanwhile || own.kind != Visit::free) return decision;
  } else if (own.kind != Visit::free) {
    return Unguarded{shared.reason + ", and " + own.reason};
  }
  s.path = s.paths.fallback;
  return s.become_primary();
}

Result<void> SingleInstanceGuard::serve() {
  State& s = *state_;
  if (!s.bound || !s.listener) return fail("this guard has bound no socket at " + s.path);
  if (s.thread.joinable()) return {};
  try {
    s.thread = std::thread([&s] { s.listen_loop(); });
  } catch (const std::system_error& e) {
    s.listener.reset();
    (void)remove_socket();
    return fail("cannot start the listener thread: " + std::string(e.what()));
  }
  return {};
}

SingleInstanceGuard::Decision SingleInstanceGuard::start(const std::vector<std::string>& args,
                                                         const std::string& cwd) {
  Decision decision = claim(args, cwd);
  if (!std::holds_alternative<Primary>(decision)) return decision;
  if (auto served = serve(); !served) return Unguarded{served.error()};
  return decision;
}

void SingleInstanceGuard::stop() {
  State& s = *state_;
  if (s.thread.joinable()) {
    s.stopping = true;
    (void)write_all(s.wake_write.get(), "\1");
    s.thread.join();
  }
  s.listener.reset();
  s.wake_read.reset();
  s.wake_write.reset();
}

Result<void> SingleInstanceGuard::remove_socket() {
  State& s = *state_;
  if (!s.bound) return fail("this guard has bound no socket at " + s.path);
  // Under the lock a launch cannot be between finding this socket dead and
  // binding its own, so what is found at the path is settled.
  auto lock = lock_start_up(s.paths.lock, s.options.lock_timeout);
  if (!lock) return fail(lock.error());
  struct stat st {};
  if (::lstat(s.path.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT) {
      s.bound.reset();
      return {};
    }
    return fail("cannot inspect " + s.path + ": " + os_error_description(error));
  }
  if (FileIdentity::of(st) != *s.bound) {
    s.bound.reset();
    return {};
  }
  if (::unlink(s.path.c_str()) != 0) {
    const int error = errno;
    return fail("cannot remove " + s.path + ": " + os_error_description(error));
  }
  s.bound.reset();
  return {};
}

}  // namespace vessa
