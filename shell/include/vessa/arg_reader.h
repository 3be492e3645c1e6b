// Reading the arguments a page sends with a plug-in command. A page chooses
// every byte of them, so nothing here throws: each read checks the field's
// type and range, and a failed read gives the exact refusal the page is
// answered with, naming the command and the field:
//   set_size: "value.width" must be a number from 0 to 1000000
// Fields are named by their path from the arguments object ("value.width").
// A field that is absent or null is missing: a required read refuses it, an
// optional read gives nullopt, as if the page had left it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/command.h"
#include "vessa/result.h"

namespace vessa {

class ArgReader {
 public:
  // The arguments must be a JSON object, or null or nothing for a command
  // that takes none; `command` names the command in refusals ("set_size").
  // The reader refers to `payload`, which must outlive it.
  static Result<ArgReader> open(std::string_view command, const Payload& payload);
  static Result<ArgReader> open(std::string_view command, Payload&& payload) = delete;

  // Without a bound, a string is as long as the call's body allows.
  static constexpr std::size_t kAnyLength = std::string::npos;

  Result<std::string> text(std::string_view field, std::size_t max_bytes = kAnyLength) const;
  Result<std::optional<std::string>> optional_text(std::string_view field,
                                                   std::size_t max_bytes = kAnyLength) const;
  Result<double> number(std::string_view field, double min, double max) const;
  Result<std::uint64_t> whole_number(std::string_view field, std::uint64_t max) const;
  Result<std::vector<std::string>> texts(std::string_view field, std::size_t max_items,
                                         std::size_t max_bytes) const;
  Result<nlohmann::json> object(std::string_view field) const;
  // Any JSON value; null when the field is missing.
  nlohmann::json any(std::string_view field) const;

  // The refusal for a field that is not what the command takes, for checks
  // beyond a type and a range: `<command>: "<field>" must be <expected>`.
  Error refusal(std::string_view field, std::string_view expected) const;

 private:
  ArgReader(std::string_view command, const nlohmann::json* root)
      : command_(command), root_(root) {}
  // The field's value, or null when it or an object on its path is absent
  // or null.
  const nlohmann::json* find(std::string_view field) const;

  std::string command_;
  const nlohmann::json* root_;  // an object, or null for no arguments
};

}  // namespace vessa
