// A stand-in for the desktop's default applications: a handler installed
// the way a desktop installs one (a .desktop file made the default in
// mimeapps.list), which writes down each address it is asked to open, so
// that a test runs the real launch path and sees what reached it.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace harness {

class RecordingOpener {
 public:
  // Installs the handler in $XDG_DATA_HOME (call after harness::app()) for
  // files, folders and web pages, with its log under `dir`.
  explicit RecordingOpener(const std::filesystem::path& dir);

  // Each address opened so far, once.
  std::set<std::string> opened() const;
  void forget() const;

 private:
  std::filesystem::path log_;
};

}  // namespace harness
