// Routes a page's call: the access policy first, then the shell's own
// plug-in commands, then the application's command handler. Every call gets
// exactly one answer.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "vessa/access_policy.h"
#include "vessa/command.h"

namespace vessa {

using PluginCommand = std::function<void(CommandCall&)>;

class Bridge {
 public:
  Bridge(const AccessPolicy& policy, CommandHandler handler)
      : policy_(policy), handler_(std::move(handler)) {}

  // identifier: "plugin:<plug-in>|<command>".
  void add_plugin_command(std::string identifier, PluginCommand command);
  void dispatch(CommandCall call) const;

 private:
  const AccessPolicy& policy_;
  CommandHandler handler_;
  std::map<std::string, PluginCommand, std::less<>> plugin_commands_;
};

}  // namespace vessa
