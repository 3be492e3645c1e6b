// The engine's web processes that serve this test program's pages. Under the
// sandbox they are not its children but further down, below two bwrap
// processes.
#pragma once

#include <sys/types.h>

#include <vector>

namespace harness {

// Every WebKitWebProcess descended from this process.
std::vector<pid_t> web_processes();

}  // namespace harness
