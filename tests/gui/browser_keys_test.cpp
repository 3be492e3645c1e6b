// The window's browser shortcuts and WebKit's own dialogs, driven as a user
// would: real key presses and clicks through the X server, pages on a
// loopback server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "vessa/zoom.h"
// Tests look behind the shell at the widgets it built.
#include "../../shell/src/gtk/backend.h"
#include "../../shell/src/gtk/browser_keys.h"

namespace {

using harness::eval;
using harness::pump_until;
using nlohmann::json;
using namespace std::chrono_literals;

// Real input through the X server, as a user's keyboard and mouse send it.
void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << "xdotool " << args;
}
void press(const std::string& keys) {
  xdotool("key --clearmodifiers " + keys);
}
void type(const std::string& text) {
  xdotool("type --clearmodifiers --delay 20 '" + text + "'");
}

WebKitWebView* web_view(vessa::Window& window) {
  return vessa::gtk::web_view(window.webview());
}

GtkSearchBar* find_bar(vessa::Window& window) {
  return GTK_SEARCH_BAR(harness::find_widget(GTK_WIDGET(harness::native_window(window)),
                                             [](GtkWidget* w) { return GTK_IS_SEARCH_BAR(w); }));
}

// A shown top-level window of the named type, which has the keyboard. By
// name, since the print dialog's type is only in GTK's Unix printing header.
GtkWindow* active_toplevel(const char* type_name) {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    if (g_strcmp0(G_OBJECT_TYPE_NAME(window), type_name) == 0 &&
        gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_window_is_active(window)) {
      found = window;
    }
  }
  g_list_free(windows);
  return found;
}

// Keys sent now reach `widget`: it has the focus and is on the screen. X
// events queued together are handled together, before GTK maps anything
// new, so a widget that was not mapped yet would miss them.
bool takes_keys(GtkWidget* widget, GType type = GTK_TYPE_WIDGET) {
  if (widget == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return false;
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  return gtk_widget_get_mapped(widget) && GTK_IS_WINDOW(toplevel) &&
         gtk_window_is_active(GTK_WINDOW(toplevel)) &&
         gtk_window_get_focus(GTK_WINDOW(toplevel)) == widget;
}

GtkWidget* focus_of(GtkWindow* window) {
  return window == nullptr ? nullptr : gtk_window_get_focus(window);
}

// The widget with the keyboard focus is inside the view, in one of the
// dialogs that WebKit draws over the page, and takes keys.
bool dialog_in_view_takes_keys(vessa::Window& window, GType type = GTK_TYPE_WIDGET) {
  GtkWidget* focus = focus_of(harness::native_window(window));
  return focus != GTK_WIDGET(web_view(window)) && takes_keys(focus, type) &&
         gtk_widget_is_ancestor(focus, GTK_WIDGET(web_view(window)));
}

// Puts the pointer in the middle of a widget on the screen.
void point_at(GtkWidget* widget) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &x, &y);
  int left = 0;
  int top = 0;
  GtkAllocation box;
  gtk_widget_get_allocation(widget, &box);
  gtk_widget_translate_coordinates(widget, toplevel, box.width / 2, box.height / 2, &left, &top);
  xdotool("mousemove --sync " + std::to_string(x + left) + " " + std::to_string(y + top));
}

std::string page_url(vessa::Window& window) {
  const char* uri = webkit_web_view_get_uri(web_view(window));
  return uri == nullptr ? std::string() : std::string(uri);
}

class BrowserKeysTest : public ::testing::Test {
 protected:
  void TearDown() override { harness::close_all_windows(); }

  // A window like the main window, with the keyboard in its page.
  std::shared_ptr<vessa::Window> open_focused(const std::string& label, const std::string& url) {
    auto window = harness::open_window(label, url);
    if (!window) return nullptr;
    EXPECT_TRUE(window->set_focus());
    EXPECT_TRUE(pump_until([&] { return gtk_window_is_active(harness::native_window(*window)); }))
        << "the window did not get the keyboard";
    gtk_widget_grab_focus(GTK_WIDGET(web_view(*window)));
    return window;
  }

  // Puts the pointer in the middle of the page.
  void point_at_page(vessa::Window& window) { point_at(GTK_WIDGET(web_view(window))); }

  testsupport::HttpServer server_;
};

TEST_F(BrowserKeysTest, CtrlFFindsInThePageEnterStepsAndEscapeCloses) {
  server_.serve_html("/",
                     "<p id=a>needle one</p><p>hay</p><p id=b>Needle two</p>"
                     "<p id=c>needle three</p>");
  auto window = open_focused("find", server_.url("/"));
  ASSERT_TRUE(window);
  WebKitFindController* finder = webkit_web_view_get_find_controller(web_view(*window));
  guint counted = 0;
  g_signal_connect(finder, "counted-matches",
                   G_CALLBACK(+[](WebKitFindController*, guint n, gpointer data) {
                     *static_cast<guint*>(data) = n;
                   }),
                   &counted);
  GtkSearchBar* bar = find_bar(*window);
  ASSERT_NE(bar, nullptr);
  ASSERT_FALSE(gtk_search_bar_get_search_mode(bar));

  press("ctrl+f");
  ASSERT_TRUE(pump_until([&] {
    return gtk_search_bar_get_search_mode(bar) &&
           takes_keys(focus_of(harness::native_window(*window)), GTK_TYPE_SEARCH_ENTRY);
  })) << "Ctrl+F did not open the find bar with the keyboard in it";
  type("needle");
  EXPECT_TRUE(pump_until([&] { return counted == 3; })) << "matches counted: " << counted;
  const std::string selected = "getSelection().anchorNode?.parentElement?.id ?? null";
  EXPECT_TRUE(pump_until([&] { return eval(window->webview(), selected) == "a"; }));
  press("Return");
  EXPECT_TRUE(pump_until([&] { return eval(window->webview(), selected) == "b"; }));
  press("Return");
  EXPECT_TRUE(pump_until([&] { return eval(window->webview(), selected) == "c"; }));
  press("shift+Return");
  EXPECT_TRUE(pump_until([&] { return eval(window->webview(), selected) == "b"; }));

  press("Escape");
  EXPECT_TRUE(pump_until([&] { return !gtk_search_bar_get_search_mode(bar); }));
  EXPECT_EQ(gtk_window_get_focus(harness::native_window(*window)), GTK_WIDGET(web_view(*window)));
  // Escape from the page closes a bar that is open, too.
  press("ctrl+f");
  ASSERT_TRUE(pump_until([&] { return gtk_search_bar_get_search_mode(bar); }));
  gtk_widget_grab_focus(GTK_WIDGET(web_view(*window)));
  press("Escape");
  EXPECT_TRUE(pump_until([&] { return !gtk_search_bar_get_search_mode(bar); }));
}

// Like a browser, the window leaves a shortcut to a page that takes it.
TEST_F(BrowserKeysTest, APageThatTakesAShortcutKeepsIt) {
  server_.serve_html("/", R"(<p>own search</p><script>
    window.taken = [];
    addEventListener("keydown", (e) => {
      if (e.ctrlKey && e.key === "f") { e.preventDefault(); taken.push("f"); }
    });
  </script>)");
  auto window = open_focused("taken", server_.url("/"));
  ASSERT_TRUE(window);
  GtkSearchBar* bar = find_bar(*window);
  ASSERT_NE(bar, nullptr);
  press("ctrl+f");
  // Keys arrive in order: once the zoom that follows has happened, Ctrl+F
  // has been dealt with.
  press("ctrl+plus");
  ASSERT_TRUE(pump_until([&] { return webkit_web_view_get_zoom_level(web_view(*window)) > 1.0; }));
  EXPECT_EQ(eval(window->webview(), "taken"), json({"f"}));
  EXPECT_FALSE(gtk_search_bar_get_search_mode(bar));
}

std::optional<double> level_in_file(const std::string& label) {
  auto dir = harness::app().data_dir();
  if (!dir) return std::nullopt;
  std::ifstream in(*dir / "zoom_levels.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return vessa::stored_zoom(text, label);
}

TEST_F(BrowserKeysTest, ZoomStepsWithKeysAndCtrlWheelAndIsWrittenToTheZoomFile) {
  server_.serve_html("/", "<p>zoom</p>");
  auto window = open_focused("zoom", server_.url("/"));
  ASSERT_TRUE(window);
  WebKitWebView* view = web_view(*window);
  ASSERT_EQ(webkit_web_view_get_zoom_level(view), 1.0);
  point_at_page(*window);
  struct Step {
    const char* input;  // xdotool arguments
    double level;
  };
  const Step steps[] = {
      {"key --clearmodifiers ctrl+plus", 1.1},  {"key --clearmodifiers ctrl+equal", 1.25},
      {"key --clearmodifiers ctrl+minus", 1.1}, {"key --clearmodifiers ctrl+0", 1.0},
      {"key --clearmodifiers ctrl+minus", 0.9}, {"key --clearmodifiers ctrl+KP_Add", 1.0},
      {"keydown ctrl click 4 keyup ctrl", 1.1}, {"keydown ctrl click 4 keyup ctrl", 1.25},
      {"keydown ctrl click 5 keyup ctrl", 1.1},
  };
  for (const Step& step : steps) {
    xdotool(step.input);
    EXPECT_TRUE(pump_until([&] { return webkit_web_view_get_zoom_level(view) == step.level; }))
        << step.input << ": level " << webkit_web_view_get_zoom_level(view) << ", expected "
        << step.level;
    EXPECT_TRUE(pump_until([&] { return level_in_file("zoom") == step.level; }))
        << step.input << ": the zoom file does not hold " << step.level;
  }
  // A plain wheel still scrolls and leaves the zoom alone.
  xdotool("click 5");
  xdotool("key --clearmodifiers ctrl+0");
  EXPECT_TRUE(pump_until([&] { return webkit_web_view_get_zoom_level(view) == 1.0; }));
}

TEST_F(BrowserKeysTest, F5AndCtrlRReload) {
  server_.serve_html("/", "<p>reload</p>");
  auto window = open_focused("reload", server_.url("/"));
  ASSERT_TRUE(window);
  const auto loads = [&] {
    const auto requests = server_.requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const testsupport::Request& r) { return r.path == "/"; });
  };
  ASSERT_EQ(loads(), 1);
  for (const char* key : {"F5", "ctrl+r", "ctrl+shift+r"}) {
    const auto before = loads();
    press(key);
    EXPECT_TRUE(pump_until([&] { return loads() == before + 1; })) << key << " did not reload";
    EXPECT_TRUE(harness::wait_for_document(window->webview(), server_.url("/")));
  }
}

TEST_F(BrowserKeysTest, AltArrowsAndMouseButtonsMoveInHistory) {
  // WebKit leaves out of the history a page that the user left without
  // touching it, so the user follows a link to get from /a to /b.
  server_.serve_html("/a", R"(<a href="/b" style="position:fixed;inset:0">to b</a>)");
  server_.serve_html("/b", "<p>b</p>");
  auto window = open_focused("history", server_.url("/a"));
  ASSERT_TRUE(window);
  point_at_page(*window);
  xdotool("click 1");
  ASSERT_TRUE(harness::wait_for_document(window->webview(), server_.url("/b")));
  struct Move {
    const char* input;
    const char* path;
  };
  const Move moves[] = {{"key --clearmodifiers alt+Left", "/a"},
                        {"key --clearmodifiers alt+Right", "/b"},
                        {"click 8", "/a"},
                        {"click 9", "/b"}};
  for (const Move& move : moves) {
    xdotool(move.input);
    EXPECT_TRUE(pump_until([&] { return page_url(*window) == server_.url(move.path); }))
        << move.input << " left the page at " << page_url(*window);
    EXPECT_TRUE(harness::wait_for_document(window->webview(), server_.url(move.path)));
  }
}

// The print dialog runs a loop of its own until it is answered, so the test
// watches for it from a timer that runs inside that loop, and closes it with
// Escape as a user would.
struct PrintDialogWatch {
  bool seen = false;
  guint source = 0;
  PrintDialogWatch() {
    source = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* watch = static_cast<PrintDialogWatch*>(data);
          if (active_toplevel("GtkPrintUnixDialog") == nullptr) return G_SOURCE_CONTINUE;
          watch->seen = true;
          press("Escape");
          watch->source = 0;
          return G_SOURCE_REMOVE;
        },
        this);
  }
  ~PrintDialogWatch() {
    if (source != 0) g_source_remove(source);
  }
};

bool print_dialog_open() {
  return active_toplevel("GtkPrintUnixDialog") != nullptr;
}

TEST_F(BrowserKeysTest, CtrlPAndWindowPrintOpenThePrintDialog) {
  server_.serve_html("/", "<p>print me</p><script>window.after = 0;</script>");
  auto window = open_focused("print", server_.url("/"));
  ASSERT_TRUE(window);
  {
    PrintDialogWatch watch;
    press("ctrl+p");
    EXPECT_TRUE(pump_until([&] { return watch.seen; })) << "Ctrl+P showed no print dialog";
    EXPECT_TRUE(pump_until([] { return !print_dialog_open(); }));
  }
  {
    PrintDialogWatch watch;
    eval(window->webview(), "setTimeout(() => { window.print(); window.after = 1; }); 0");
    EXPECT_TRUE(pump_until([&] { return watch.seen; })) << "window.print() showed no dialog";
    // The page goes on once the dialog is answered.
    EXPECT_TRUE(pump_until([&] { return eval(window->webview(), "window.after") == 1; }));
  }
}

TEST_F(BrowserKeysTest, FileInputOpensTheChooserAndGetsTheFileTyped) {
  const testsupport::TempDir dir;
  const std::filesystem::path chosen = dir.path() / "chosen file.txt";
  std::ofstream(chosen) << "contents";
  server_.serve_html("/", R"(<input type=file id=f
      style="position:fixed;left:0;top:0;width:100%;height:100%">
    <script>f.onchange = () => { window.picked = [...f.files].map((x) => x.name); };</script>)");
  auto window = open_focused("file", server_.url("/"));
  ASSERT_TRUE(window);
  point_at_page(*window);
  xdotool("click 1");
  ASSERT_TRUE(pump_until([] { return active_toplevel("GtkFileChooserDialog") != nullptr; }))
      << "no file chooser came up";
  press("ctrl+l");
  ASSERT_TRUE(pump_until([] {
    return takes_keys(focus_of(active_toplevel("GtkFileChooserDialog")), GTK_TYPE_ENTRY);
  })) << "Ctrl+L gave no location entry";
  type(chosen.string());
  GtkWidget* location = focus_of(active_toplevel("GtkFileChooserDialog"));
  ASSERT_TRUE(pump_until([&] {
    return GTK_IS_ENTRY(location) && gtk_entry_get_text(GTK_ENTRY(location)) == chosen.string();
  })) << "the location entry holds "
      << (GTK_IS_ENTRY(location) ? gtk_entry_get_text(GTK_ENTRY(location)) : "nothing");
  // The chooser reads the typed folder in the background and ignores Enter
  // until it has, as it would a user's; a user presses again, and so does
  // the test.
  const auto chooser_gone = [] { return active_toplevel("GtkFileChooserDialog") == nullptr; };
  for (int tries = 0; tries < 10 && !chooser_gone(); ++tries) {
    press("Return");
    pump_until(chooser_gone, 1s);
  }
  ASSERT_TRUE(chooser_gone()) << "Enter did not choose the file";
  EXPECT_TRUE(pump_until([&] {
    return eval(window->webview(), "window.picked ?? null") == json({"chosen file.txt"});
  })) << "the page has "
      << eval(window->webview(), "window.picked ?? null");
}

TEST_F(BrowserKeysTest, ScriptDialogsAreAnsweredFromTheKeyboard) {
  server_.serve_html("/", R"(<p>dialogs</p><script>
    window.answers = [];
    window.ask = () => {
      alert("note");
      answers.push("after alert");
      answers.push(confirm("yes?"));
      answers.push(confirm("no?"));
      answers.push(prompt("name?", ""));
      answers.push(prompt("cancelled?", "x"));
    };
  </script>)");
  auto window = open_focused("dialogs", server_.url("/"));
  ASSERT_TRUE(window);
  int shown = 0;
  g_signal_connect(web_view(*window), "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer data) -> gboolean {
                     ++*static_cast<int*>(data);
                     return FALSE;  // WebKit's own dialog
                   }),
                   &shown);
  eval(window->webview(), "setTimeout(ask); 0");
  struct Answer {
    const char* keys;  // typed first, if any
    const char* press;
  };
  const Answer answers[] = {{nullptr, "Return"},
                            {nullptr, "Return"},
                            {nullptr, "Escape"},
                            {"Ada", "Return"},
                            {nullptr, "Escape"}};
  for (int i = 0; i < int(std::size(answers)); ++i) {
    ASSERT_TRUE(pump_until([&] { return shown == i + 1 && dialog_in_view_takes_keys(*window); }))
        << "dialog " << i + 1 << " did not come up; " << shown << " shown, answers so far "
        << eval(window->webview(), "answers");
    if (answers[i].keys != nullptr) type(answers[i].keys);
    press(answers[i].press);
  }
  EXPECT_TRUE(pump_until([&] { return eval(window->webview(), "answers.length") == 5; }));
  EXPECT_EQ(eval(window->webview(), "answers"), json({"after alert", true, false, "Ada", nullptr}));
}

TEST_F(BrowserKeysTest, HttpBasicSignInIsAnsweredInWebKitsDialog) {
  server_.serve_html("/", "<p>start</p>");
  server_.on("/secret", [](const testsupport::Request& request, testsupport::Response& response) {
    // "ada:lovelace"
    if (request.headers.get("Authorization") == "Basic YWRhOmxvdmVsYWNl") {
      response.body = "<title>inside</title><p>welcome</p>";
      response.set_header("Content-Type", "text/html");
      return;
    }
    response.status = 401;
    response.set_header("WWW-Authenticate", "Basic realm=\"loopback\"");
    response.set_header("Content-Type", "text/html");
    response.body = "<title>refused</title>";
  });
  auto window = open_focused("auth", server_.url("/"));
  ASSERT_TRUE(window);
  int asked = 0;
  g_signal_connect(
      web_view(*window), "authenticate",
      G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest*, gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return FALSE;  // WebKit's own dialog
      }),
      &asked);
  eval(window->webview(), "location.href = '/secret'; 0");
  ASSERT_TRUE(pump_until([&] {
    return asked == 1 && dialog_in_view_takes_keys(*window, GTK_TYPE_ENTRY);
  })) << "no sign-in dialog came up";
  // Each field is checked before the next key, so that a key does not land
  // while the dialog is still taking the one before.
  const auto typed_into_focus = [&](const std::string& text) {
    type(text);
    return pump_until([&] {
      GtkWidget* focus = focus_of(harness::native_window(*window));
      return GTK_IS_ENTRY(focus) && gtk_entry_get_text(GTK_ENTRY(focus)) == text;
    });
  };
  ASSERT_TRUE(typed_into_focus("ada"));
  GtkWidget* user_entry = focus_of(harness::native_window(*window));
  // WebKit offers each key to the page before the dialog moves the focus,
  // and loses a Tab that comes while it still waits on the page for the
  // keys before; the test pauses as a typing user would.
  harness::pump_for(500ms);
  press("Tab");
  ASSERT_TRUE(pump_until([&] {
    return dialog_in_view_takes_keys(*window, GTK_TYPE_ENTRY) &&
           focus_of(harness::native_window(*window)) != user_entry;
  })) << "Tab did not move to the password";
  ASSERT_TRUE(typed_into_focus("lovelace"));
  press("Return");
  const auto sent = [&] {
    std::string all;
    for (const auto& request : server_.requests()) {
      if (request.path == "/secret")
        all += request.headers.get("Authorization").value_or("-") + " ";
    }
    return all;
  };
  EXPECT_TRUE(pump_until([&] {
    return harness::wait_for_document(window->webview(), server_.url("/secret"), 1s) &&
           eval(window->webview(), "document.title") == "inside";
  })) << "the page is "
      << eval(window->webview(), "document.title") << "; credentials sent: " << sent();
}

TEST(SpellChecking, IsOnInTheUsersLanguagesThatHaveADictionary) {
  WebKitWebContext* context = vessa::gtk::web_context(harness::app());
  // Switched on once the first page has loaded, not while the engine starts.
  EXPECT_TRUE(pump_until([&] { return webkit_web_context_get_spell_checking_enabled(context); }))
      << "spell checking was never switched on";
  // en_US is the dictionary the install script brings; "xx" is no language.
  setenv("LANGUAGE", "xx_YY:en_US", 1);
  vessa::gtk::enable_spell_checking(context);
  std::vector<std::string> languages;
  for (const gchar* const* it = webkit_web_context_get_spell_checking_languages(context);
       it != nullptr && *it != nullptr; ++it) {
    languages.emplace_back(*it);
  }
  EXPECT_NE(std::find(languages.begin(), languages.end(), "en_US"), languages.end());
  EXPECT_EQ(std::find(languages.begin(), languages.end(), "xx_YY"), languages.end());
  unsetenv("LANGUAGE");
}

}  // namespace
