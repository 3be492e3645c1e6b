/*
 * Installs a handler under $XDG_DATA_HOME/applications: a desktop entry for five MIME and URL
 * types whose Exec script logs its argument, made their default in mimeapps.list. opened() reads
 * that log back, and forget() deletes it, so later opens start from nothing.
 */
#include "recording_opener.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace harness {

RecordingOpener::RecordingOpener(const std::filesystem::path& dir) : log_(dir / "opened.txt") {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home == nullptr) throw std::logic_error("XDG_DATA_HOME is not set; start the app first");
  const std::filesystem::path applications = std::filesystem::path(data_home) / "applications";
  std::filesystem::create_directories(applications);
  const std::filesystem::path script = dir / "record.sh";
  // Each launch appends its first argument as one line to log_.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_.string() << "'\n";
  // Without the execute bit the desktop entry's Exec cannot run the script.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const char* types[] = {"text/plain", "application/octet-stream", "inode/directory",
                         "x-scheme-handler/http", "x-scheme-handler/https"};
  std::ofstream entry(applications / "morvane-test-recorder.desktop");
  entry << "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec="
        << script.string() << " %u\nMimeType=";
  for (const char* type : types) entry << type << ';';
  entry << '\n';
  std::ofstream list(applications / "mimeapps.list");
  list << "[Default Applications]\n";
  for (const char* type : types) list << type << "=morvane-test-recorder.desktop\n";
}

std::set<std::string> RecordingOpener::opened() const {
  std::set<std::string> lines;
  std::ifstream in(log_);
  // A missing log yields an empty set, and repeated opens collapse to one entry.
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

void RecordingOpener::forget() const {
  std::filesystem::remove(log_);
}

}  // namespace harness
