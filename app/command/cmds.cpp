#include "command/cmds.h"

#include <vessa/app.h>

#include "command/args.h"
#include "command/download.h"
#include "command/open_url.h"
#include "command/run_command.h"
#include "command/system_queries.h"

namespace morvane::command {

namespace {

template <class T>
void answer(vessa::Responder& responder, const vessa::Result<T>& result) {
  if (!result) return responder.reject(result.error());
  if constexpr (std::is_same_v<T, void>) {
    responder.resolve(nullptr);
  } else {
    responder.resolve(*result);
  }
}

// Work that may wait on a process or the network runs on the task runtime;
// the task owns the call until it has answered.
void run_open_url(vessa::CommandCall& call) {
  auto url = string_arg(call.payload, call.command, "url");
  if (!url) return call.responder->reject(url.error());
  answer(*call.responder, open_url(*url));
}

// Runs on the main thread: it only queues the child for the starter thread,
// which spawns it, and one watch thread waits on all of them. A task of its
// own would cost the main thread a hand-over (a lock other threads contend
// for, a thread woken or made) per call, which a burst of a thousand calls
// makes the page's other calls wait out.
void run_shell_command(vessa::CommandCall& call) {
  auto line = string_arg(call.payload, call.command, "command");
  if (!line) return call.responder->reject(line.error());
  start_command(
      *line,
      [responder = call.responder](CommandOutcome outcome) {
        if (outcome.ok) {
          responder->resolve(std::move(outcome.text));
        } else {
          responder->reject(std::move(outcome.text));
        }
      },
      call.app->stop_token());
}

// Runs on the main thread too: it only checks the arguments and hands the
// download to the network thread, which opens the file and waits on the
// network; its callbacks keep the call.
void run_download(vessa::CommandCall& call) {
  auto url = string_arg(call.payload, call.command, "url");
  if (!url) return call.responder->reject(url.error());
  auto save_path = string_arg(call.payload, call.command, "savePath");
  if (!save_path) return call.responder->reject(save_path.error());
  auto file_id = string_arg(call.payload, call.command, "fileId");
  if (!file_id) return call.responder->reject(file_id.error());
  // The transfer may report after the application has ended; it holds the
  // hub, not the application.
  auto report = [events = call.app->shared_events(), id = std::move(*file_id)](
                    std::uint64_t downloaded, std::uint64_t total) -> vessa::Result<void> {
    try {
      events->emit_paced("download_progress", progress_payload(id, downloaded, total));
    } catch (const std::exception& e) {
      return vessa::fail(std::string("cannot send the download_progress event: ") + e.what());
    }
    return {};
  };
  start_download(
      std::move(*url), std::move(*save_path), std::move(report),
      [responder = call.responder](vessa::Result<void> outcome) { answer(*responder, outcome); },
      call.app->stop_token());
}

}  // namespace

bool handle(vessa::CommandCall& call) {
  const std::string& name = call.command;
  if (name == "find_port") {
    answer(*call.responder, find_port());
  } else if (name == "get_exe_dir") {
    answer(*call.responder, get_exe_dir());
  } else if (name == "get_env_var") {
    auto variable = string_arg(call.payload, name, "name");
    if (!variable) {
      call.responder->reject(variable.error());
    } else {
      answer(*call.responder, get_env_var(*variable));
    }
  } else if (name == "open_url") {
    call.app->spawn([call]() mutable { run_open_url(call); });
  } else if (name == "run_command") {
    run_shell_command(call);
  } else if (name == "download_file") {
    run_download(call);
  } else {
    return false;
  }
  return true;
}

}  // namespace morvane::command
