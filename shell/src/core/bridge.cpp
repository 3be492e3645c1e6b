#include "vessa/bridge.h"

namespace vessa {

void Bridge::add_plugin_command(std::string identifier, PluginCommand command) {
  plugin_commands_.insert_or_assign(std::move(identifier), std::move(command));
}

void Bridge::dispatch(CommandCall call) const {
  const AccessPolicy::Origin origin{call.local_origin, call.origin};
  if (!policy_.allows(call.command, call.window_label, call.webview_label, origin)) {
    call.responder->reject(AccessPolicy::refusal(call.command));
    return;
  }
  // Whatever the command loads while it runs counts as the caller's load.
  const CallerScope scope(call.local_origin);
  if (call.command.starts_with("plugin:")) {
    const auto it = plugin_commands_.find(call.command);
    if (it == plugin_commands_.end()) {
      call.responder->reject("command " + call.command + " is not available in this shell");
      return;
    }
    it->second(call);
    return;
  }
  // The handler takes the call over; keep what the not-found answer needs.
  const std::shared_ptr<Responder> responder = call.responder;
  const std::string name = call.command;
  if (!handler_ || !handler_(call)) responder->reject("Command " + name + " not found");
}

}  // namespace vessa
