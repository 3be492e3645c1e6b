/*
 * Finds the WebKit web processes under this test program by reading /proc. process_table takes one
 * snapshot of each numeric entry's name and parent pid from its status file. web_processes then
 * climbs each matching process's parent chain through that snapshot until it reaches this process.
 */
#include "web_processes.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace harness {

namespace {

struct Entry {
  pid_t parent = 0;
  std::string name;
};

std::map<pid_t, Entry> process_table() {
  std::map<pid_t, Entry> table;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return table;
  while (dirent* entry = readdir(proc)) {
    // atoi gives 0 for non-numeric entries such as self or sys, which are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    Entry found;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) found.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("PPid:")) found.parent = static_cast<pid_t>(std::atoi(line.c_str() + 5));
    }
    table[pid] = found;
  }
  closedir(proc);
  return table;
}

}  // namespace

std::vector<pid_t> web_processes() {
  const auto table = process_table();
  const pid_t self = getpid();
  std::vector<pid_t> found;
  for (const auto& [pid, entry] : table) {
    // The prefix is fifteen characters, the most the kernel keeps in a process's Name field.
    if (!entry.name.starts_with("WebKitWebProces")) continue;
    // A chain of parents is short (bwrap, its init, the process); the bound
    // only guards against a table read while processes come and go.
    pid_t up = entry.parent;
    // The climb stops at pid 1, at a parent missing from the snapshot (0), at this process, or
    // after eight steps.
    for (int depth = 0; depth < 8 && up > 1 && up != self; ++depth) {
      const auto parent = table.find(up);
      up = parent != table.end() ? parent->second.parent : 0;
    }
    if (up == self) found.push_back(pid);
  }
  return found;
}

}  // namespace harness
