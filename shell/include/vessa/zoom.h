// Page zoom as a browser offers it: fixed steps between 30 % and 300 %, and
// the level a window keeps across restarts.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>

namespace vessa {

inline constexpr double kDefaultZoom = 1.0;

// The levels the zoom shortcuts step through, ascending; the first and last
// are the bounds of any level.
std::span<const double> zoom_steps();

// Any level within the bounds; anything else that is a number is moved to the
// nearer bound, and a NaN is the default.
double clamp_zoom(double level);

// The next step above or below `level`. A level between two steps (set by a
// page pinch or an older version) goes to the neighbouring step, never past
// it; at a bound the level stays.
double zoom_in(double level);
double zoom_out(double level);

// The level kept for a window, from the value stored under its label: a
// finite number, clamped to the bounds. Nothing usable (absent, a string, an
// infinity) gives nullopt, and the window starts at the default.
std::optional<double> stored_zoom(const nlohmann::json& value);

// The same from the whole text of the zoom file, as the window with `label`
// reads it on creation.
std::optional<double> stored_zoom(std::string_view file_text, const std::string& label);

}  // namespace vessa
