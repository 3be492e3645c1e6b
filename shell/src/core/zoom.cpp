#include "vessa/zoom.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "vessa/store.h"

namespace vessa {

namespace {

constexpr std::array kSteps{0.3, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0,
                            1.1, 1.25, 1.5,  1.75, 2.0, 2.5, 3.0};

// Levels closer than this count as the same step, so that a level read back
// from text, or computed by the engine in floating point, does not skip one.
constexpr double kSameStep = 0.005;

}  // namespace

std::span<const double> zoom_steps() {
  return kSteps;
}

double clamp_zoom(double level) {
  if (std::isnan(level)) return kDefaultZoom;
  return std::clamp(level, kSteps.front(), kSteps.back());
}

double zoom_in(double level) {
  const double current = clamp_zoom(level);
  for (double step : kSteps) {
    if (step > current + kSameStep) return step;
  }
  return kSteps.back();
}

double zoom_out(double level) {
  const double current = clamp_zoom(level);
  for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it) {
    if (*it < current - kSameStep) return *it;
  }
  return kSteps.front();
}

std::optional<double> stored_zoom(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  const double level = value.get<double>();
  if (!std::isfinite(level)) return std::nullopt;
  return clamp_zoom(level);
}

std::optional<double> stored_zoom(std::string_view file_text, const std::string& label) {
  const nlohmann::json data = store_data_from_text(file_text);
  const auto found = data.find(label);
  if (found == data.end()) return std::nullopt;
  return stored_zoom(*found);
}

}  // namespace vessa
