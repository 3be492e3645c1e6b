// A page's call to a native command, as a command handler receives it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "vessa/load_rule.h"

namespace vessa {

class App;

using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Answers a call exactly once; later answers are ignored. Safe from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(nlohmann::json value) = 0;
  virtual void reject(nlohmann::json error) = 0;
};

struct CommandCall {
  std::string command;
  Payload payload;
  std::string window_label;
  std::string webview_label;
  // Where the calling frame's document comes from, as the engine reports it.
  bool local_origin = false;
  std::string origin;
  App* app = nullptr;
  std::shared_ptr<Responder> responder;

  // Who asks, when a command loads an address on the caller's behalf.
  Requester requester() const { return Requester::page(local_origin); }
};

// Returns false when the command is not one of the handler's; the shell then
// answers the call itself.
using CommandHandler = std::function<bool(CommandCall&)>;

}  // namespace vessa
