#include "vessa/paths.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace vessa {

namespace {

// Relative values of HOME and the XDG variables cannot anchor anything:
// the XDG base directory rules say to ignore them, and HOME is taken alike.
const char* absolute_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

struct BaseDirRule {
  const char* variable;
  const char* under_home;
  const char* name;  // as error messages call it
};

BaseDirRule rule_for(XdgBaseDir which) {
  switch (which) {
    case XdgBaseDir::config:
      return {"XDG_CONFIG_HOME", ".config", "config"};
    case XdgBaseDir::cache:
      return {"XDG_CACHE_HOME", ".cache", "cache"};
    case XdgBaseDir::data:
      break;
  }
  return {"XDG_DATA_HOME", ".local/share", "data"};
}

void skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// The directory an `XDG_DOWNLOAD_DIR=` line of user-dirs.dirs names. The
// file's writers produce only "$HOME/relative" or "/absolute", quoted, with
// backslash escapes; any other line says nothing about downloads.
std::optional<std::filesystem::path> download_entry(std::string_view line, const char* home) {
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
  skip_blanks(line);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  skip_blanks(line);
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skip_blanks(line);
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  std::string path;
  constexpr std::string_view home_word = "$HOME";
  if (line.starts_with(home_word)) {
    line.remove_prefix(home_word.size());
    // "$HOMEWORK/x" is a different variable, which the format does not allow.
    if (home == nullptr || (!line.empty() && line.front() != '/' && line.front() != '"')) {
      return std::nullopt;
    }
    path = home;
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    path += line[i];
  }
  return std::filesystem::path(path);
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  const char* home = absolute_env("HOME");
  if (home == nullptr) return fail("cannot determine the home directory: HOME is not set");
  return std::filesystem::path(home);
}

Result<std::filesystem::path> xdg_base_dir(XdgBaseDir which) {
  const BaseDirRule rule = rule_for(which);
  if (const char* value = absolute_env(rule.variable)) return std::filesystem::path(value);
  if (const char* home = absolute_env("HOME")) return std::filesystem::path(home) / rule.under_home;
  return fail(std::string("cannot determine the ") + rule.name + " directory: neither " +
              rule.variable + " nor HOME is set");
}

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  auto data = xdg_base_dir(XdgBaseDir::data);
  if (!data) return fail(data.error());
  return *data / identifier;
}

Result<std::filesystem::path> user_download_dir() {
  const char* home = absolute_env("HOME");
  std::optional<std::filesystem::path> configured;
  if (const auto config_dir = xdg_base_dir(XdgBaseDir::config)) {
    std::ifstream file(*config_dir / "user-dirs.dirs");
    // A later line overrides an earlier one, as for the tools that write it.
    for (std::string line; std::getline(file, line);) {
      if (auto entry = download_entry(line, home)) configured = std::move(entry);
    }
  }
  if (configured) return *std::move(configured);
  if (home == nullptr) {
    return fail("cannot determine the download directory: HOME is not set");
  }
  return std::filesystem::path(home) / "Downloads";
}

}  // namespace vessa
