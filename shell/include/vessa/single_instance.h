// One running copy per user: a later launch hands its working directory and
// arguments to the running copy over a Unix-domain socket and ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vessa/plugin.h"
#include "vessa/result.h"

namespace vessa {

class App;

// "/tmp/" + the identifier with every '.' and '-' turned into '_' + "_si.sock".
std::string single_instance_socket_path(std::string_view identifier);

// Where one user's launches meet. The shared path is the same for every
// user; whoever binds it first owns it, and the launches of every other user
// meet at their own fallback instead, so each user still has one running
// copy and nobody's working directory or arguments reach another user.
struct SingleInstancePaths {
  std::string socket;
  // This user's own socket, for when `socket` belongs to another user;
  // empty: there is none, and such a launch runs unguarded.
  std::string fallback;
  // Serializes this user's start-up decisions.
  std::string lock;
};

// The shared path of `identifier`, with the fallback socket and the lock in
// `runtime_dir`, which must be this user's alone (see user_runtime_dir).
SingleInstancePaths single_instance_paths(std::string_view identifier,
                                          const std::string& runtime_dir);

struct Activation {
  std::vector<std::string> args;
  std::string cwd;
};

// The working directory, two NUL bytes, then the arguments separated by
// single NUL bytes. The result is always valid UTF-8: a working directory
// that is not valid UTF-8 (or holds a NUL) is sent empty, and every byte of
// an argument that breaks UTF-8 (or is a NUL) becomes U+FFFD, so a launch
// with odd arguments still reaches the running copy.
std::string encode_activation(const Activation& activation);

// Splits at the first pair of NUL bytes; without one, both parts are empty.
// An empty argument text yields one empty argument. Fails on invalid UTF-8.
Result<Activation> decode_activation(std::string_view message);

using ActivationHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

struct SingleInstanceOptions {
  // How long the listener waits for one connection's whole message, so a
  // silent or slow client cannot hold up the activations behind it.
  std::chrono::milliseconds read_timeout{5000};
  // Bounds connecting and sending when the running copy does not accept.
  std::chrono::milliseconds send_timeout{5000};
  // How long a launch waits for another launch's start-up decision.
  std::chrono::milliseconds lock_timeout{5000};
  // Longer messages are dropped unread rather than buffered.
  std::size_t max_message_bytes = std::size_t{1} << 20;
  // Receives the listener's diagnostics; standard error when empty.
  std::function<void(const std::string&)> log;
};

// Decides at start-up whether this process hands over to a running copy or
// becomes the running copy itself. Not thread-safe: claim, serve, start,
// stop and remove_socket belong to one thread, and never to the handler's.
class SingleInstanceGuard {
 public:
  // Connected and sent: the caller ends the process with status 0.
  struct HandedOver {};
  // Listening: activations now reach the handler on the listener's thread.
  struct Primary {};
  // Neither forwarding nor listening; the reason says why.
  struct Unguarded {
    std::string reason;
  };
  using Decision = std::variant<HandedOver, Primary, Unguarded>;

  SingleInstanceGuard(SingleInstancePaths paths, ActivationHandler handler,
                      SingleInstanceOptions options = {});
  // Only `socket_path`, with the lock beside it: "<socket_path>.lock".
  SingleInstanceGuard(std::string socket_path, ActivationHandler handler,
                      SingleInstanceOptions options = {});
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // The socket this guard bound or handed over to: the shared path, or the
  // fallback when the shared one is another user's. Before start, the
  // shared path.
  const std::string& socket_path() const;
  // The lock file that serializes start-up decisions.
  const std::string& lock_path() const;

  // Takes the start-up decision. As Primary the socket already accepts
  // connections, so later launches hand over at once, but their messages
  // wait in its backlog until serve().
  Decision claim(const std::vector<std::string>& args, const std::string& cwd);
  // Starts handing activations to the handler on a thread of its own;
  // after a Primary claim only. On failure the socket is removed again.
  Result<void> serve();
  // claim, then serve when Primary; a failed serve makes it Unguarded.
  Decision start(const std::vector<std::string>& args, const std::string& cwd);
  // Ends the listener and waits for its thread; harmless when not listening.
  void stop();
  // Removes the socket file if it is still the one this guard bound; a
  // newer copy's socket at the same path is left alone. Best called before
  // stop(): while the listener is open, the file system cannot hand this
  // socket's inode to a newer one.
  Result<void> remove_socket();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Registers the guard with the shell under the name "single-instance".
class SingleInstancePlugin : public Plugin {
 public:
  using Handler = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

  // Decides when initialized, for the application's identifier.
  explicit SingleInstancePlugin(Handler on_activation);
  ~SingleInstancePlugin() override;

  // Decides now, before the caller starts anything that a launch handing
  // over would pay for in vain (the platform, the description). Null when a
  // running copy took this launch over: the caller then ends with status 0.
  // Otherwise the plug-in serves activations once initialized, for an
  // application with this identifier only.
  static std::unique_ptr<SingleInstancePlugin> claim(std::string_view identifier,
                                                     Handler on_activation);

  std::string_view name() const override { return "single-instance"; }
  // Without an earlier claim, a hand-over ends the process here with status 0.
  Result<void> initialize(App& app) override;
  void on_exit(App& app) override;

 private:
  // False when a running copy took the launch over.
  bool decide(std::string_view identifier);

  Handler on_activation_;
  App* app_ = nullptr;
  std::string identifier_;
  std::unique_ptr<SingleInstanceGuard> guard_;
  // Why the launch runs unguarded; reported when initialized, where the
  // decision used to be taken, so diagnostics keep their order.
  std::string unguarded_;
  bool decided_ = false;
  bool primary_ = false;
  bool handed_over_ = false;
};

}  // namespace vessa
