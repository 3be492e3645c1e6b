#include "command/child_watch.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "command/lazy_worker.h"

namespace morvane::command {

namespace {

using vessa::Fd;

constexpr std::size_t kReadSize = 65536;

// Through syscall(): the C library's own wrappers are not declared for C++
// in every version we build with.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void send_signal(int pidfd, int signal) {
  ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

enum class Source { out, err, exit };

struct Child;

// What an epoll event points at: which child, and which of its descriptors.
struct Watched {
  Child* child;
  Source source;
};

// Runs on whichever thread requests the stop: it only marks the child,
// signals it and wakes whoever waits on it.
struct StopChild {
  Child* child;
  void operator()() const noexcept;
};

struct Child {
  pid_t pid = 0;
  Fd out;
  Fd err;
  // A pidfd when the reactor watches the child: readable once it has
  // exited, and a handle to signal that can never reach a recycled pid.
  Fd exit;
  int wake = -1;  // an eventfd to write to when a stop is requested
  std::stop_token stop;
  std::function<void(ChildEnd)> done;
  ChildEnd end;
  bool exited = false;
  std::atomic<bool> stop_requested{false};
  std::array<Watched, 3> watched{{{this, Source::out}, {this, Source::err}, {this, Source::exit}}};
  // Last, so that it is unregistered (waiting out a call in flight) before
  // anything it touches goes away.
  std::optional<std::stop_callback<StopChild>> on_stop;
};

void StopChild::operator()() const noexcept {
  child->stop_requested.store(true);
  if (child->exit) {
    send_signal(child->exit.get(), SIGTERM);
  } else {
    // Not reaped before this callback is unregistered, so the pid is still
    // the child's.
    ::kill(child->pid, SIGTERM);
  }
  ::eventfd_write(child->wake, 1);
}

void arm(Child& child) {
  if (child.stop.stop_possible()) child.on_stop.emplace(child.stop, StopChild{&child});
}

void watch_on_own_thread(std::unique_ptr<Child> owned);

// Hands the child to a thread of its own, with an eventfd of its own for
// stop requests; the calling thread watches it when no thread can be had.
void watch_elsewhere(std::unique_ptr<Child> child) {
  child->on_stop.reset();
  child->exit.reset();
  child->wake = ::eventfd(0, EFD_CLOEXEC);
  if (child->wake < 0) child->end.error = errno;
  arm(*child);
  auto holder = std::make_shared<std::unique_ptr<Child>>(std::move(child));
  try {
    std::thread([holder] { watch_on_own_thread(std::move(*holder)); }).detach();
  } catch (const std::system_error&) {
    watch_on_own_thread(std::move(*holder));
  }
}

void call_done(Child& child) {
  child.end.stopped = child.stop_requested.load();
  try {
    child.done(std::move(child.end));
  } catch (...) {
    // Whoever watches the other children must go on.
  }
}

// Reaps the child; its result goes to end.status or end.error.
void reap(Child& child) {
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0) {
    if (errno != EINTR) {
      if (child.end.error == 0) child.end.error = errno;
      return;
    }
  }
  child.end.status = status;
}

// The way without the reactor (no pidfd on this kernel, or it could not take
// the child): both pipes read to their end on a thread of the child's own,
// whichever has data first, then the child reaped.
void watch_on_own_thread(std::unique_ptr<Child> owned) {
  Child& child = *owned;
  std::array<char, kReadSize> buffer;
  while (child.wake >= 0 && (child.out || child.err)) {
    std::array<pollfd, 3> fds{};
    std::array<std::pair<Fd*, std::string*>, 2> targets{};
    nfds_t count = 0;
    for (auto [fd, bytes] : {std::pair{&child.out, &child.end.out}, {&child.err, &child.end.err}}) {
      if (!*fd) continue;
      fds[count] = pollfd{fd->get(), POLLIN, 0};
      targets[count++] = {fd, bytes};
    }
    fds[count] = pollfd{child.wake, POLLIN, 0};
    if (::poll(fds.data(), count + 1, -1) < 0) {
      if (errno == EINTR) continue;
      child.end.error = errno;
      break;
    }
    // Once stopped, what still holds the output is not waited for.
    if (fds[count].revents != 0) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        targets[i].second->append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0) {
        targets[i].first->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        child.end.error = errno;
        targets[i].first->reset();
      }
    }
  }
  child.out.reset();
  child.err.reset();
  // Exited but not reaped, so that the stop callback cannot signal another
  // process that took the pid.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      if (child.end.error == 0) child.end.error = errno;
      break;
    }
  }
  child.on_stop.reset();
  reap(child);
  if (child.wake >= 0) ::close(child.wake);
  call_done(child);
}

// The one thread that watches every child the reactor took. It lives for
// the rest of the process once started.
class Reactor {
 public:
  // Null when this system cannot give it what it needs.
  static Reactor* shared() {
    static Reactor* const instance = [] {
      auto reactor = std::unique_ptr<Reactor>(new Reactor());
      return reactor->ready() ? reactor.release() : nullptr;
    }();
    return instance;
  }

  int wake_fd() const { return wake_.get(); }

  // False when the child could not be added; it is then left as it was.
  bool add(std::unique_ptr<Child>& child) {
    if (!worker_.ensure_running()) return false;
    std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(child));
    ::eventfd_write(wake_.get(), 1);
    return true;
  }

 private:
  Reactor()
      : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    if (epoll_ && wake_ && ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0) {
      wake_.reset();
    }
  }
  bool ready() const { return epoll_ && wake_; }

  bool watch(Fd& fd, Watched& what) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &what;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &event) == 0;
  }
  void unwatch(Fd& fd) {
    if (!fd) return;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd.get(), nullptr);
  }

  void take_incoming() {
    std::vector<std::unique_ptr<Child>> fresh;
    {
      std::lock_guard lock(mutex_);
      fresh.swap(incoming_);
    }
    for (auto& child : fresh) {
      Child* raw = child.get();
      if (!watch(raw->exit, raw->watched[2]) || !watch(raw->out, raw->watched[0]) ||
          !watch(raw->err, raw->watched[1])) {
        unwatch(raw->exit);
        unwatch(raw->out);
        unwatch(raw->err);
        watch_elsewhere(std::move(child));
        continue;
      }
      active_.emplace(raw, std::move(child));
    }
  }

  // Reads what one pipe has; its end or a failure closes it.
  void read_from(Fd& fd, std::string& into, ChildEnd& end) {
    std::array<char, kReadSize> buffer;
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got > 0) {
      into.append(buffer.data(), static_cast<std::size_t>(got));
      return;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got < 0 && end.error == 0) end.error = errno;
    unwatch(fd);
    fd.reset();
  }

  // Done once the child has exited and both pipes ended, or, once stopped,
  // as soon as it has exited.
  void finish_if_done(Child* child) {
    const auto found = active_.find(child);
    if (found == active_.end()) return;
    Child& c = *child;
    if (!c.exited || ((c.out || c.err) && !c.stop_requested.load())) return;
    std::unique_ptr<Child> owned = std::move(found->second);
    active_.erase(found);
    c.on_stop.reset();
    unwatch(c.out);
    unwatch(c.err);
    c.out.reset();
    c.err.reset();
    reap(c);
    // Nothing of the child is left once its call is answered.
    c.exit.reset();
    call_done(c);
  }

  void run() {
    std::array<epoll_event, 64> events;
    std::vector<Child*> touched;
    for (;;) {
      const int count =
          ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), -1);
      if (count < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "morvane: the child watch failed: %s\n", std::strerror(errno));
        return;
      }
      touched.clear();
      bool woken = false;
      for (int i = 0; i < count; ++i) {
        auto* what = static_cast<Watched*>(events[static_cast<std::size_t>(i)].data.ptr);
        if (what == nullptr) {
          woken = true;
          continue;
        }
        Child& c = *what->child;
        switch (what->source) {
          case Source::out:
            read_from(c.out, c.end.out, c.end);
            break;
          case Source::err:
            read_from(c.err, c.end.err, c.end);
            break;
          case Source::exit:
            c.exited = true;
            unwatch(c.exit);  // stays open: the stop callback may still signal it
            break;
        }
        touched.push_back(what->child);
      }
      // Children are let go only after the whole batch, which may still
      // hold events that point at them.
      for (Child* child : touched) finish_if_done(child);
      if (woken) {
        eventfd_t ignored = 0;
        ::eventfd_read(wake_.get(), &ignored);
        take_incoming();
        // A stop request wakes this thread too; a stopped child that has
        // already exited is answered without waiting for its output.
        std::vector<Child*> stopped;
        for (const auto& [raw, child] : active_) {
          if (child->stop_requested.load() && child->exited) stopped.push_back(raw);
        }
        for (Child* child : stopped) finish_if_done(child);
      }
    }
  }

  Fd epoll_;
  Fd wake_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Child>> incoming_;
  // Only touched by the reactor's thread.
  std::unordered_map<Child*, std::unique_ptr<Child>> active_;
  LazyWorker worker_{[this] { run(); }};
};

}  // namespace

void watch_child(pid_t pid, Fd out, Fd err, std::stop_token stop,
                 std::function<void(ChildEnd)> done) {
  auto child = std::make_unique<Child>();
  child->pid = pid;
  child->out = std::move(out);
  child->err = std::move(err);
  child->stop = std::move(stop);
  child->done = std::move(done);
  Reactor* reactor = Reactor::shared();
  const int pidfd = reactor != nullptr ? open_pidfd(pid) : -1;
  if (pidfd >= 0) {
    child->exit.reset(pidfd);
    child->wake = reactor->wake_fd();
    arm(*child);
    if (reactor->add(child)) return;
  }
  watch_elsewhere(std::move(child));
}

}  // namespace morvane::command
