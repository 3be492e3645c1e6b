// Downloads that pages start, in a real web view against a loopback server:
// the file they leave in the download directory, what the window's
// download bar shows of them, and how many a page may start unasked.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "vessa/permissions.h"
#include "vessa/web_origin.h"
// Tests look behind the shell at the widgets and decisions it keeps.
#include "../../shell/src/gtk/backend.h"
#include "../../shell/src/gtk/permission_bar.h"
#include "../../shell/src/gtk/permissions.h"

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

GtkWidget* permission_bar(vessa::Window& window) {
  return harness::find_named(GTK_WIDGET(harness::native_window(window)),
                             vessa::gtk::kPermissionBarName);
}

void allow_many_downloads(const testsupport::HttpServer& server) {
  auto& backend = static_cast<vessa::gtk::GtkBackend&>(harness::app().backend());
  const std::string kinds[] = {std::string(vessa::kAutomaticDownloads)};
  backend.permissions()->store().record(*vessa::web_origin(server.url("/")), kinds, true);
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
  // The site may download many files: remembered from an earlier answer,
  // which no question repeats.
  allow_many_downloads(server);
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
  EXPECT_EQ(permission_bar(*window), nullptr);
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

// ---------------------------------------------------------------------------
// Pages that download without the user: hidden frames that each answer with
// an attachment, and a download the user asks for with a real click.

// A real click of the X server's pointer in the middle of `widget`.
void click(GtkWidget* widget) {
  ASSERT_TRUE(harness::pump_until([&] {
    GtkAllocation box;
    gtk_widget_get_allocation(widget, &box);
    return gtk_widget_get_mapped(widget) && box.width > 1 && box.height > 1;
  })) << "nothing to click on";
  GtkAllocation box;
  gtk_widget_get_allocation(widget, &box);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  const std::string command = "xdotool mousemove --sync " +
                              std::to_string(x + box.x + box.width / 2) + " " +
                              std::to_string(y + box.y + box.height / 2) + " click 1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string label_text(GtkWidget* widget) {
  return widget != nullptr && GTK_IS_LABEL(widget) ? gtk_label_get_text(GTK_LABEL(widget)) : "";
}

std::string question_text(GtkWidget* bar) {
  GList* children =
      gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))));
  std::string text;
  for (GList* child = children; child != nullptr; child = child->next)
    text += label_text(GTK_WIDGET(child->data));
  g_list_free(children);
  return text;
}

GtkWidget* question_button(GtkWidget* bar, const std::string& label) {
  GList* children =
      gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_action_area(GTK_INFO_BAR(bar))));
  GtkWidget* found = nullptr;
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_BUTTON(child->data) &&
        gtk_button_get_label(GTK_BUTTON(child->data)) == "_" + label) {
      found = GTK_WIDGET(child->data);
    }
  }
  g_list_free(children);
  return found;
}

// Downloads of names that begin with `stem` that have reached the
// download directory, whole or not (a download's name is taken there
// before its first byte).
std::size_t files_named(const fs::path& dir, const std::string& stem) {
  std::error_code ec;
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    count += name.starts_with(stem) && !name.ends_with(".wkdownload") ? 1 : 0;
  }
  return count;
}

std::string hidden_frames(const std::string& path, int count) {
  return "for (let i = 0; i < " + std::to_string(count) +
         "; i++) { const f = document.createElement('iframe'); f.style.display = 'none';"
         " f.src = '" +
         path + "?n=' + i; document.body.appendChild(f); } undefined";
}

void serve_attachment(testsupport::HttpServer& server, const std::string& path,
                      const std::string& name) {
  server.on(path, [name](const testsupport::Request&, testsupport::Response& response) {
    response.set_header("Content-Type", "text/plain");
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.body = "one of many\n";
  });
}

std::size_t requests_for(const testsupport::HttpServer& server, const std::string& path) {
  std::size_t count = 0;
  for (const testsupport::Request& request : server.requests()) count += request.path == path;
  return count;
}

// The number in the bar's "Holding N downloads ..." notice, if it shows one.
std::optional<std::size_t> held(const std::string& notice) {
  constexpr std::string_view kHolding = "Holding ";
  if (!notice.starts_with(kHolding)) return std::nullopt;
  return std::stoul(notice.substr(kHolding.size()));
}

// However many downloads it lists, the bar leaves the page most of the
// window.
constexpr int kBarMaxHeight = 240;

void expect_page_keeps_its_place(vessa::Window& window, GtkWidget* shown_part) {
  GtkWidget* top = GTK_WIDGET(harness::native_window(window));
  GtkWidget* bar = harness::find_named(top, "vessa-download-bar");
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(gtk_widget_get_mapped(shown_part));
  // Lays the window out now, as its next frame would, so that the sizes
  // are those of what it shows.
  gtk_container_check_resize(GTK_CONTAINER(top));
  const int bar_height = gtk_widget_get_allocated_height(bar);
  const int view_height =
      gtk_widget_get_allocated_height(GTK_WIDGET(vessa::gtk::web_view(window.webview())));
  EXPECT_GT(gtk_widget_get_allocated_height(shown_part), 1);
  EXPECT_LE(bar_height, kBarMaxHeight);
  EXPECT_GE(view_height, gtk_widget_get_allocated_height(top) / 2) << "the bar is " << bar_height;
}

TEST_F(DownloadTest, HiddenFramesThatEachDownloadAreAskedAboutOnce) {
  constexpr std::size_t kFrames = 50;
  struct Case {
    std::string answer;
    std::size_t landed;
  };
  const Case cases[] = {{"Block", 1}, {"Allow", kFrames}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    testsupport::HttpServer server;
    server.serve_html("/", "<!doctype html><p>site</p>");
    const std::string stem = "flood-" + c.answer;
    serve_attachment(server, "/file", stem + ".txt");
    const std::string origin = *vessa::web_origin(server.url("/"));
    auto window = harness::open_window("main", server.url("/"));
    ASSERT_TRUE(window);
    GtkWidget* top = GTK_WIDGET(harness::native_window(*window));
    auto notice = [&] {
      return label_text(harness::find_named(top, "vessa-download-notice-text"));
    };

    eval(window->webview(), hidden_frames("/file", kFrames));
    GtkWidget* question = nullptr;
    ASSERT_TRUE(
        harness::pump_until([&] { return (question = permission_bar(*window)) != nullptr; }, 15s));
    EXPECT_EQ(question_text(question), origin + " wants to download multiple files.");
    // Every attachment the server has sent by now is held, but the first.
    ASSERT_TRUE(harness::pump_until(
        [&] {
          const auto holding = held(notice());
          return holding && *holding + 1 == requests_for(server, "/file");
        },
        15s))
        << notice();
    EXPECT_EQ(files_named(download_dir(), stem), 1u);

    click(question_button(question, c.answer));
    if (c.answer == "Block") {
      ASSERT_TRUE(harness::pump_until(
          [&] { return notice() == "Blocked 49 downloads from " + origin + "."; }, 30s))
          << notice();
      EXPECT_EQ(requests_for(server, "/file"), kFrames);
    } else {
      ASSERT_TRUE(harness::pump_until(
          [&] {
            std::vector<BarRow> rows;
            collect_rows(top, rows);
            return rows.size() == kFrames &&
                   std::all_of(rows.begin(), rows.end(),
                               [](const BarRow& row) { return row.status == "Done"; });
          },
          30s));
      EXPECT_EQ(notice(), "");
    }
    EXPECT_EQ(files_named(download_dir(), stem), c.landed);
    // Asked once: what came after the answer was settled by it, and the
    // answer is kept for the site.
    EXPECT_EQ(permission_bar(*window), nullptr);
    auto& backend = static_cast<vessa::gtk::GtkBackend&>(harness::app().backend());
    EXPECT_EQ(backend.permissions()->store().decisions().find(origin, vessa::kAutomaticDownloads),
              c.answer == "Allow");
    harness::close_all_windows();
  }
}

// However many downloads a page starts, the bar folds them into a summary
// line of bounded height, unfolds them into a list that scrolls, and clears
// the finished ones.
TEST_F(DownloadTest, ManyDownloadsFoldIntoASummary) {
  constexpr std::size_t kFrames = 12;
  testsupport::HttpServer server;
  server.serve_html("/", "<!doctype html><p>site</p>");
  serve_attachment(server, "/file", "many.txt");
  allow_many_downloads(server);
  auto window = harness::open_window("main", server.url("/"));
  ASSERT_TRUE(window);
  GtkWidget* top = GTK_WIDGET(harness::native_window(*window));
  eval(window->webview(), hidden_frames("/file", kFrames));
  GtkWidget* summary = harness::find_named(top, "vessa-download-summary");
  GtkWidget* list = harness::find_named(top, "vessa-download-list");
  ASSERT_TRUE(harness::pump_until(
      [&] {
        return label_text(harness::find_named(top, "vessa-download-summary-text")) ==
               "12 downloads \u2014 none in progress";
      },
      30s))
      << label_text(harness::find_named(top, "vessa-download-summary-text"));
  EXPECT_FALSE(gtk_widget_get_visible(list));
  expect_page_keeps_its_place(*window, summary);

  click(harness::find_named(top, "vessa-download-unfold"));
  ASSERT_TRUE(harness::pump_until([&] { return gtk_widget_get_visible(list); }));
  expect_page_keeps_its_place(*window, list);

  click(harness::find_named(top, "vessa-download-clear"));
  ASSERT_TRUE(harness::pump_until(
      [&] { return !gtk_widget_get_visible(harness::find_named(top, "vessa-download-bar")); }));
  std::vector<BarRow> rows;
  collect_rows(top, rows);
  EXPECT_TRUE(rows.empty());
  // Clearing the list leaves the files.
  EXPECT_EQ(files_named(download_dir(), "many"), kFrames);
}

// A download the user asks for with a real click lands without a question,
// after the page has used up its one unasked download; the click grants that
// download only.
TEST_F(DownloadTest, ADownloadFromAClickNeedsNoQuestion) {
  testsupport::HttpServer server;
  server.serve_html("/",
                    "<!doctype html><a href=\"/clicked\" download style=\"position: fixed;"
                    " inset: 0\">download</a>");
  serve_attachment(server, "/unasked", "unasked.txt");
  serve_attachment(server, "/clicked", "clicked.txt");
  auto window = harness::open_window("main", server.url("/"));
  ASSERT_TRUE(window);
  auto finished = [&](const std::string& name) {
    return harness::pump_until(
        [&] {
          auto row = bar_row(*window, name);
          return row && row->status == "Done";
        },
        15s);
  };
  eval(window->webview(), "location.href = '/unasked'; undefined");
  ASSERT_TRUE(finished("unasked.txt"));

  click(GTK_WIDGET(vessa::gtk::web_view(window->webview())));
  ASSERT_TRUE(finished("clicked.txt"));
  EXPECT_EQ(permission_bar(*window), nullptr);
  EXPECT_EQ(read_file(download_dir() / "clicked.txt"), "one of many\n");

  eval(window->webview(), "location.href = '/unasked'; undefined");
  GtkWidget* question = nullptr;
  ASSERT_TRUE(
      harness::pump_until([&] { return (question = permission_bar(*window)) != nullptr; }, 15s));
  click(question_button(question, "Block"));
  ASSERT_TRUE(harness::pump_until([&] { return permission_bar(*window) == nullptr; }));
  EXPECT_EQ(files_named(download_dir(), "unasked"), 1u);
}

}  // namespace
