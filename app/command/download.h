// Saving one URL to one file on disk, the body streamed chunk by chunk with
// a report after every chunk written.
#pragma once

#include <vessa/result.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

namespace morvane::command {

// Told after each chunk is in the file: the bytes written so far, and the
// length the response declared (0 when it declared none). A failure stops
// the download and becomes its outcome; the file keeps what it holds.
using ChunkWritten =
    std::function<vessa::Result<void>(std::uint64_t downloaded, std::uint64_t total)>;
// Told exactly once, when the download has ended: success means the whole
// body is in the file.
using DownloadFinished = std::function<void(vessa::Result<void> outcome)>;

// Fetches `url` with a plain GET into `save_path` and returns at once. An
// empty `save_path` means the text of `url` after its last "/", in the
// user's download directory. The file is created (or truncated) only once
// the response head is in; the HTTP status is not looked at.
//
// Every download in the process is driven by one shared network thread, so
// a download that waits on the network holds no thread of its own. That
// thread also runs both callbacks, in order and never concurrently: a slow
// on_chunk holds up every download, which is the back-pressure we want
// when all of them report to the same pages. on_done runs on the calling
// thread instead when the URL is refused before anything is sent.
//
// Once `stop` is requested (the application is closing) the download ends
// with kDownloadStopped, however stalled its transfer, and the file it
// created or truncated is removed: a partial file must not pass for a whole
// one.
void start_download(std::string url, std::string save_path, ChunkWritten on_chunk,
                    DownloadFinished on_done, std::stop_token stop = {});

// start_download, waiting for the outcome. Must not be called from a
// callback of another download: that would wait on its own thread.
vessa::Result<void> download_file(const std::string& url, const std::string& save_path,
                                  const ChunkWritten& on_chunk, std::stop_token stop = {});

inline constexpr const char* kDownloadStopped =
    "the download was stopped because the application is closing";

// What a page is sent after each chunk, its members in the order promised to pages.
nlohmann::ordered_json progress_payload(const std::string& file_id, std::uint64_t downloaded,
                                        std::uint64_t total);

}  // namespace morvane::command
