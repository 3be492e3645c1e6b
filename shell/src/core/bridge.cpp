#include "vessa/bridge.h"

#include <cstdio>
#include <exception>

namespace vessa {

void Bridge::add_plugin_command(std::string identifier, PluginCommand command) {
  plugin_commands_.insert_or_assign(std::move(identifier), std::move(command));
}

std::vector<std::string> Bridge::plugin_command_names() const {
  std::vector<std::string> names;
  names.reserve(plugin_commands_.size());
  for (const auto& [name, command] : plugin_commands_) names.push_back(name);
  return names;
}

Result<void> Bridge::read_plugin_arguments(std::string_view identifier,
                                           const Payload& payload) const {
  const auto it = plugin_commands_.find(identifier);
  if (it == plugin_commands_.end()) {
    return fail("command " + std::string(identifier) + " is not available in this shell");
  }
  auto action = it->second(payload);
  if (!action) return fail(action.error());
  return {};
}

void Bridge::dispatch(CommandCall call) const {
  const AccessPolicy::Origin origin{call.local_origin, call.origin};
  if (!policy_.allows(call.command, call.window_label, call.webview_label, origin)) {
    call.responder->reject(AccessPolicy::refusal(call.command));
    return;
  }
  // Every command passes here, and a command may hand the call on; keep what
  // a fault's answer needs. Should the command have answered before it
  // threw, the responder keeps that first answer and the log tells the rest.
  const std::shared_ptr<Responder> responder = call.responder;
  const std::string name = call.command;
  std::string what;
  try {
    route(call);
    return;
  } catch (const std::exception& thrown) {
    what = thrown.what();
  } catch (...) {
    what = "an exception that is not a std::exception";
  }
  const std::string message = "command " + name + " failed: it threw " + what;
  std::fprintf(stderr, "vessa: %s\n", message.c_str());
  std::fflush(stderr);
  responder->reject(message);
}

void Bridge::route(CommandCall& call) const {
  // Whatever the command loads while it runs counts as the caller's load.
  const CallerScope scope(call.local_origin);
  if (call.command.starts_with("plugin:")) {
    const auto it = plugin_commands_.find(call.command);
    if (it == plugin_commands_.end()) {
      call.responder->reject("command " + call.command + " is not available in this shell");
      return;
    }
    auto action = it->second(call.payload);
    if (!action) return call.responder->reject(action.error());
    (*action)(call);
    return;
  }
  // The handler takes the call over; keep what the not-found answer needs.
  const std::shared_ptr<Responder> responder = call.responder;
  const std::string name = call.command;
  if (!handler_ || !handler_(call)) responder->reject("Command " + name + " not found");
}

}  // namespace vessa
