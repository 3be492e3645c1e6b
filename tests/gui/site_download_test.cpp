// Downloads that pages start, in a real web view against a loopback server:
// the file they leave in the download directory, and what the window's
// download bar shows of them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "recording_opener.h"
#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using harness::eval;

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The widgets of one row of the download bar, found by their names.
struct BarRow {
  GtkWidget* row = nullptr;
  std::string name;
  std::string status;
  GtkWidget* part(const char* role) const {
    return GTK_WIDGET(g_object_get_data(G_OBJECT(row), role));
  }
  bool shows(const char* role) const { return gtk_widget_get_visible(part(role)); }
};

void collect_rows(GtkWidget* widget, std::vector<BarRow>& rows) {
  if (g_strcmp0(gtk_widget_get_name(widget), "vessa-download-row") == 0) {
    auto text = [&](const char* role) {
      return std::string(gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(widget), role))));
    };
    rows.push_back({widget, text("vessa-download-name"), text("vessa-download-status")});
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr; child = child->next) {
    collect_rows(GTK_WIDGET(child->data), rows);
  }
  g_list_free(children);
}

std::optional<BarRow> bar_row(vessa::Window& window, const std::string& name) {
  std::vector<BarRow> rows;
  collect_rows(GTK_WIDGET(harness::native_window(window)), rows);
  for (const BarRow& row : rows) {
    if (row.name == name) return row;
  }
  return std::nullopt;
}

bool is_final(const std::string& status) {
  return status == "Done" || status == "Cancelled" || status.starts_with("Failed: ");
}

// A test home for everything the desktop would otherwise supply: the
// download directory (not there yet, so that it has to be created), and a
// default application that writes down what it was asked to open.
class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/morvane-download-test-XXXXXX";
    root_ = new fs::path(mkdtemp(pattern));
    const fs::path config = *root_ / "config";
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << (*root_ / "home/Fetched").string() << "\"\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("HOME", (*root_ / "home").c_str(), 1);
    // No file manager answers, so "Show in Folder" opens the folder.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (*root_ / "no-bus").string()).c_str(), 1);
    harness::app();
    opener_ = new harness::RecordingOpener(*root_);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete opener_;
    delete root_;
  }
  void TearDown() override { harness::close_all_windows(); }

  static fs::path download_dir() { return *root_ / "home/Fetched"; }
  static fs::path* root_;
  static harness::RecordingOpener* opener_;
};

fs::path* DownloadTest::root_ = nullptr;
harness::RecordingOpener* DownloadTest::opener_ = nullptr;

struct DownloadCase {
  std::string what;
  std::string path;         // on the server
  std::string disposition;  // Content-Disposition, if any
  std::string content_type;
  std::string link_download;  // the <a download> value; the page navigates without it
  std::string existing;       // a file of that name is in the directory first
  std::string expected_name;
  std::string expected_status;
  bool truncated = false;
};

TEST_F(DownloadTest, SiteDownloadsLandUnderTheirOwnNameAndShowInTheBar) {
  testsupport::HttpServer server;
  server.serve_html("/", "<!doctype html><title>site</title><p>site</p>");
  const std::string body = "the body of the download\n";
  const DownloadCase cases[] = {
      {"attachment", "/attach", "attachment; filename=\"report.txt\"", "text/plain", "", "",
       "report.txt", "Done"},
      {"a download", "/plain.txt", "", "text/plain", "saved.txt", "", "saved.txt", "Done"},
      {"unknown type", "/blob.bin", "", "application/x-morvane-unknown", "", "", "blob.bin",
       "Done"},
      {"collision", "/taken", "attachment; filename=\"taken.txt\"", "text/plain", "", "taken.txt",
       "taken (1).txt", "Done"},
      {"path traversal", "/climb", "attachment; filename=\"../../x\"", "text/plain", "", "", "x",
       "Done"},
      {"interrupted body", "/broken", "attachment; filename=\"broken.bin\"",
       "application/octet-stream", "", "", "broken.bin",
       "Failed: the connection closed after 25 bytes of 100.0\u00a0kB", true},
  };
  auto window = harness::open_window("main", server.url("/"));
  ASSERT_TRUE(window);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.existing.empty()) {
      fs::create_directories(download_dir());
      std::ofstream(download_dir() / c.existing) << "the user's own";
    }
    server.on(c.path, [&](const testsupport::Request&, testsupport::Response& response) {
      response.set_header("Content-Type", c.content_type);
      if (!c.disposition.empty()) response.set_header("Content-Disposition", c.disposition);
      response.body = body;
      if (c.truncated) response.set_truncated(100000);
    });
    const std::string url = json_string(server.url(c.path));
    eval(window->webview(), c.link_download.empty()
                                ? "location.href = " + url + "; undefined"
                                : "const a = document.createElement('a'); a.href = " + url +
                                      "; a.download = " + json_string(c.link_download) +
                                      "; document.body.appendChild(a); a.click(); undefined");
    std::optional<BarRow> row;
    ASSERT_TRUE(harness::pump_until(
        [&] { return (row = bar_row(*window, c.expected_name)) && is_final(row->status); }, 15s))
        << "no finished row named " << c.expected_name;
    EXPECT_EQ(row->status, c.expected_status);
    const fs::path file = download_dir() / c.expected_name;
    if (c.truncated) {
      EXPECT_FALSE(fs::exists(file));
      EXPECT_FALSE(fs::exists(file.string() + ".wkdownload"));
      EXPECT_FALSE(row->shows("vessa-download-open"));
    } else {
      EXPECT_EQ(read_file(file), body);
      EXPECT_TRUE(row->shows("vessa-download-open"));
      EXPECT_TRUE(row->shows("vessa-download-show"));
      EXPECT_FALSE(row->shows("vessa-download-cancel"));
    }
    if (!c.existing.empty()) {
      EXPECT_EQ(read_file(download_dir() / c.existing), "the user's own");
    }
  }
  // Nothing climbed out of the download directory.
  EXPECT_FALSE(fs::exists(download_dir().parent_path() / "x"));
  EXPECT_FALSE(fs::exists(*root_ / "x"));
  // The page itself stayed where it was.
  EXPECT_EQ(window->webview().url(), server.url("/"));
}

// Starts a download of `path` from the page and waits for its running row.
std::optional<BarRow> start_download(vessa::Window& window, const std::string& url,
                                     const std::string& name) {
  eval(window.webview(), "location.href = " + json_string(url) + "; undefined");
  std::optional<BarRow> row;
  harness::pump_until([&] { return (row = bar_row(window, name)).has_value(); }, 15s);
  return row;
}

TEST_F(DownloadTest, CancellingLeavesNoFileBehind) {
  testsupport::HttpServer server;
  server.serve_html("/", "<!doctype html><p>site</p>");
  std::atomic<bool> released = false;
  server.on("/endless", [&](const testsupport::Request&, testsupport::Response& response) {
    response.set_header("Content-Type", "application/octet-stream");
    response.set_header("Content-Disposition", "attachment; filename=\"endless.bin\"");
    auto sent = std::make_shared<int>(0);
    // One piece, then nothing until the test is over: the download stays
    // running until it is cancelled.
    response.set_stream(
        [&released, sent]() -> std::string {
          if ((*sent)++ == 0) return std::string(4096, 'e');
          for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(10ms);
          return {};
        },
        1000000);
  });
  auto window = harness::open_window("main", server.url("/"));
  ASSERT_TRUE(window);
  auto row = start_download(*window, server.url("/endless"), "endless.bin");
  ASSERT_TRUE(row);
  ASSERT_TRUE(harness::pump_until([&] {
    return fs::exists(download_dir() / "endless.bin.wkdownload") &&
           fs::file_size(download_dir() / "endless.bin.wkdownload") > 0;
  }));
  EXPECT_TRUE(row->shows("vessa-download-cancel"));
  EXPECT_FALSE(row->shows("vessa-download-open"));
  gtk_button_clicked(GTK_BUTTON(row->part("vessa-download-cancel")));
  ASSERT_TRUE(
      harness::pump_until([&] { return bar_row(*window, "endless.bin")->status == "Cancelled"; }));
  released = true;
  EXPECT_FALSE(fs::exists(download_dir() / "endless.bin"));
  EXPECT_FALSE(fs::exists(download_dir() / "endless.bin.wkdownload"));
  EXPECT_FALSE(row->shows("vessa-download-cancel"));
}

// "Open" and "Show in Folder" hand the file and its folder to the desktop's
// default application.
TEST_F(DownloadTest, OpenAndShowInFolderGoThroughTheDefaultApplication) {
  testsupport::HttpServer server;
  server.serve_html("/", "<!doctype html><p>site</p>");
  server.on("/notes", [](const testsupport::Request&, testsupport::Response& response) {
    response.set_header("Content-Type", "text/plain");
    response.set_header("Content-Disposition", "attachment; filename=\"notes.txt\"");
    response.body = "some notes\n";
  });
  auto window = harness::open_window("main", server.url("/"));
  ASSERT_TRUE(window);
  auto row = start_download(*window, server.url("/notes"), "notes.txt");
  ASSERT_TRUE(row);
  ASSERT_TRUE(harness::pump_until([&] { return bar_row(*window, "notes.txt")->status == "Done"; }));
  const fs::path file = download_dir() / "notes.txt";
  opener_->forget();
  gtk_button_clicked(GTK_BUTTON(row->part("vessa-download-open")));
  gtk_button_clicked(GTK_BUTTON(row->part("vessa-download-show")));
  // The two launches run side by side, so either may write first.
  // The handler takes local paths, so the launcher hands it paths.
  const std::set<std::string> expected = {file.string(), download_dir().string()};
  EXPECT_TRUE(harness::pump_until([&] { return opener_->opened() == expected; }, 15s))
      << ::testing::PrintToString(opener_->opened());
  EXPECT_EQ(bar_row(*window, "notes.txt")->status, "Done");
}

}  // namespace
