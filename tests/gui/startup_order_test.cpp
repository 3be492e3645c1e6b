// What the backend does first when the application starts: the work queued
// before the loop runs (the setup that opens the first window) comes ahead
// of every other source, and the spelling dictionaries wait for the first
// page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../shell/src/gtk/backend.h"
#include "../../shell/src/gtk/browser_keys.h"
#include "harness.h"

namespace {

using harness::pump_until;

TEST(StartupOrder, WorkQueuedBeforeTheLoopRunsAheadOfOtherSources) {
  harness::app();  // GTK is initialized once per process, by the shell
  vessa::gtk::GtkBackend backend;
  std::vector<std::string> order;
  struct Sources {
    std::vector<std::string>* order;
    vessa::gtk::GtkBackend* backend;
  } sources{&order, &backend};
  // Sources that are ready when the loop starts, at the priorities WebKit's
  // timers and GDK's events use, and one of the queue's own.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 0,
      [](gpointer data) -> gboolean {
        static_cast<Sources*>(data)->order->push_back("timer");
        return G_SOURCE_REMOVE;
      },
      &sources, nullptr);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Sources*>(data);
        s->order->push_back("idle");
        s->backend->quit();
        return G_SOURCE_REMOVE;
      },
      &sources, nullptr);
  backend.post([&] {
    order.push_back("first");
    backend.post([&] { order.push_back("queued by the first"); });
  });
  backend.post([&] { order.push_back("second"); });
  backend.run();
  const std::vector<std::string> expected{"first", "second", "timer", "queued by the first",
                                          "idle"};
  EXPECT_EQ(order, expected);
}

TEST(StartupOrder, SpellCheckingWaitsForTheFirstPage) {
  harness::app();
  vessa::gtk::GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
  vessa::gtk::enable_spell_checking_after_first_page(context.get());
  auto* view = WEBKIT_WEB_VIEW(
      g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr)));
  vessa::gtk::report_first_page(view);
  bool finished = false;
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &finished);
  webkit_web_view_load_html(view, "<p>first</p>", "about:blank");
  EXPECT_FALSE(webkit_web_context_get_spell_checking_enabled(context.get()))
      << "spell checking was on before the first page had even started";
  EXPECT_TRUE(pump_until([&] { return finished; })) << "the first page never finished";
  EXPECT_TRUE(pump_until([&] {
    return webkit_web_context_get_spell_checking_enabled(context.get());
  })) << "spell checking never came on after the first page";
  g_signal_handlers_disconnect_by_data(view, &finished);
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
}

}  // namespace
