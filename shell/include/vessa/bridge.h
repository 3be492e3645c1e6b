// Routes a page's call: the access policy first, then the shell's own
// plug-in commands, then the application's command handler. Every call gets
// exactly one answer.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/access_policy.h"
#include "vessa/command.h"
#include "vessa/result.h"

namespace vessa {

// What a plug-in command does with a call whose arguments it has read.
using PluginAction = std::function<void(CommandCall&)>;
// Reads a call's arguments and nothing else (no window, no application), so
// that tests and fuzzing can run it on its own; gives the action to run with
// them, or the refusal the page is answered with.
using PluginCommand = std::function<Result<PluginAction>(const Payload&)>;

class Bridge {
 public:
  Bridge(const AccessPolicy& policy, CommandHandler handler)
      : policy_(policy), handler_(std::move(handler)) {}

  // identifier: "plugin:<plug-in>|<command>".
  void add_plugin_command(std::string identifier, PluginCommand command);
  // A command that throws is answered with what it threw, which also goes
  // to standard error; the process carries on.
  void dispatch(CommandCall call) const;

  std::vector<std::string> plugin_command_names() const;
  // Only the argument reading of a plug-in command: its refusal, if any.
  Result<void> read_plugin_arguments(std::string_view identifier, const Payload& payload) const;

 private:
  void route(CommandCall& call) const;

  const AccessPolicy& policy_;
  CommandHandler handler_;
  std::map<std::string, PluginCommand, std::less<>> plugin_commands_;
};

}  // namespace vessa
