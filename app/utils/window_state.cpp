/*
 * Reads the window's saved geometry from a JSON store and applies it to the still-hidden main
 * window. It then installs an event recorder that writes each resize and move back to the store.
 * Malformed entries read as absent. On restore, position is applied first, then at most one of
 * fullscreen, maximized or saved size. The recorder shares ownership of the store but holds the
 * window only weakly.
 */
#include "utils/window_state.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace morvane::utils {

namespace {

using nlohmann::json;

// Gives both numbers only when the key holds an object whose two named members are JSON numbers.
// Anything else gives nullopt; for example, {"x": "5", "y": 3} counts as absent.
std::optional<std::pair<double, double>> number_pair(const vessa::Store& store, const char* key,
                                                     const char* first, const char* second) {
  const auto entry = store.get(key);
  if (!entry || !entry->is_object()) return std::nullopt;
  const auto a = entry->find(first);
  const auto b = entry->find(second);
  if (a == entry->end() || b == entry->end() || !a->is_number() || !b->is_number()) {
    return std::nullopt;
  }
  return std::pair{a->get<double>(), b->get<double>()};
}

bool flag(const vessa::Store& store, const char* key) {
  const auto entry = store.get(key);
  return entry && entry->is_boolean() && entry->get<bool>();
}

// A failed query counts as false, so a shell error never marks the window maximized, minimized or
// fullscreen.
bool query(const vessa::Result<bool>& answer) {
  return answer.ok() && *answer;
}

void record(vessa::Store& store, vessa::Window& window, const vessa::WindowEvent& event) {
  if (const auto* resized = std::get_if<vessa::window_event::Resized>(&event)) {
    // While the window is maximized only the flag is stored, so the last normal size is kept for
    // the next launch.
    if (query(window.is_maximized())) {
      store.set("maximized", true);
    } else if (resized->size.width != 0 && resized->size.height != 0 &&
               !query(window.is_minimized())) {
      store.set("window_size", {{"width", resized->size.width}, {"height", resized->size.height}});
      store.set("maximized", false);
    }
    store.set("fullscreen", query(window.is_fullscreen()));
  } else if (const auto* moved = std::get_if<vessa::window_event::Moved>(&event)) {
    const auto [x, y] = moved->position;
    // A position with either coordinate below 1 is not recorded; the restore step likewise uses
    // only positive coordinates.
    if (x < 1 || y < 1) return;
    if (query(window.is_minimized()) || query(window.is_maximized())) return;
    store.set("window_position", {{"x", x}, {"y", y}});
  }
}

}  // namespace

std::int32_t to_position(double value) {
  const double rounded = std::round(value);
  // NaN maps to 0, and infinities or out-of-range values are clamped. For example, 2.5 rounds to
  // 3, and 3e9 clamps to 2147483647.
  if (std::isnan(rounded)) return 0;
  return static_cast<std::int32_t>(std::clamp(rounded,
                                              double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

std::uint32_t to_size(double value) {
  // Negative sizes clamp to 0 (for example, -3.4 gives 0), while 799.5 rounds to 800.
  const double rounded = std::round(value);
  if (std::isnan(rounded)) return 0;
  return static_cast<std::uint32_t>(
      std::clamp(rounded, 0.0, double(std::numeric_limits<std::uint32_t>::max())));
}

SavedState read_saved_state(const vessa::Store& store) {
  SavedState state;
  if (const auto size = number_pair(store, "window_size", "width", "height")) {
    std::tie(state.width, state.height) = *size;
  }
  state.position = number_pair(store, "window_position", "x", "y");
  state.fullscreen = flag(store, "fullscreen");
  state.maximized = flag(store, "maximized");
  return state;
}

vessa::Result<void> restore_window_state(vessa::App& app,
                                         const std::shared_ptr<vessa::Window>& window,
                                         const vessa::WindowConfig& config) {
  auto* plugin = dynamic_cast<vessa::StorePlugin*>(app.plugin("store"));
  auto store = plugin != nullptr ? plugin->open(app, kStateFile)
                                 : vessa::Result<std::shared_ptr<vessa::Store>>(
                                       vessa::fail("the store plug-in is not registered"));
  if (!store) {
    // Without a place to keep state the window still opens, as on a first run.
    std::fprintf(stderr, "morvane: window state is not kept: %s\n", store.error().c_str());
    return window->center();
  }
  const SavedState saved = read_saved_state(**store);

  // A saved position is used only when both coordinates are positive and the configuration does
  // not ask for centring; otherwise the window is centred.
  if (saved.position && saved.position->first > 0 && saved.position->second > 0 && !config.center) {
    if (auto placed = window->set_position(
            {to_position(saved.position->first), to_position(saved.position->second)});
        !placed) {
      return placed;
    }
  } else if (auto centred = window->center(); !centred) {
    return centred;
  }

  // Configuration flags win over saved ones. Fullscreen wins over maximized, which wins over a
  // saved size, so only one of the three is applied.
  if (config.fullscreen || saved.fullscreen) {
    if (auto done = window->set_fullscreen(true); !done) return done;
  } else if (config.maximized || saved.maximized) {
    if (auto done = window->maximize(); !done) return done;
  } else if (saved.width > 0 && saved.height > 0) {
    if (auto done = window->set_size({to_size(saved.width), to_size(saved.height)}); !done) {
      return done;
    }
  }

  std::weak_ptr<vessa::Window> weak = window;
  // The lambda copies the shared store pointer, so the store stays open as long as the window
  // holds this callback.
  window->on_event([store = *store, weak](const vessa::WindowEvent& event) {
    if (auto current = weak.lock()) record(*store, *current, event);
  });
  return {};
}

}  // namespace morvane::utils
