/*
 * Tests the zoom helpers: the ascending table of steps, stepping in or out by one step, clamping
 * to the range 0.3 to 3.0, and reading a stored level for a window label. Results are compared as
 * exact doubles, so they must be the step values themselves rather than computed approximations.
 */
#include "vessa/zoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

using nlohmann::json;

// These feed non-finite input to the helpers, to check that it is mapped to a usable level and
// never passed through.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Zoom, StepsAscendFromThirtyToThreeHundredPercentThroughOne) {
  const auto steps = vessa::zoom_steps();
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps.front(), 0.3);
  EXPECT_EQ(steps.back(), 3.0);
  EXPECT_NE(std::find(steps.begin(), steps.end(), vessa::kDefaultZoom), steps.end());
  // Strict ascent means no step repeats and the search for a neighbour is well defined.
  for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_LT(steps[i - 1], steps[i]) << "at " << i;
}

struct StepCase {
  double from;
  double in;
  double out;
};

TEST(Zoom, StepsToTheNeighbouringLevelAndStopsAtTheBounds) {
  // Each row gives a start level and the results of one zoom in and one zoom out. At 3.0 zooming
  // in stays at 3.0, and at 0.3 zooming out stays at 0.3. A start within float noise of a step,
  // such as 1.1000001, counts as 1.1 and so goes in to 1.25, not to 1.1. NaN steps as if from 1.0.
  const StepCase cases[] = {
      {1.0, 1.1, 0.9},
      {1.1, 1.25, 1.0},
      {0.9, 1.0, 0.8},
      {0.3, 0.5, 0.3},
      {3.0, 3.0, 2.5},
      {2.5, 3.0, 2.0},
      // Between two steps: to the neighbours, not past them.
      {1.05, 1.1, 1.0},
      {1.3, 1.5, 1.25},
      // Off by float noise from a step: counts as that step.
      {1.1000001, 1.25, 1.0},
      {0.6699999, 0.75, 0.5},
      // Outside the bounds: from the nearer bound.
      {0.1, 0.5, 0.3},
      {7.0, 3.0, 2.5},
      {kNaN, 1.1, 0.9},
      {-kInf, 0.5, 0.3},
      {kInf, 3.0, 2.5},
  };
  for (const StepCase& c : cases) {
    EXPECT_EQ(vessa::zoom_in(c.from), c.in) << "in from " << c.from;
    EXPECT_EQ(vessa::zoom_out(c.from), c.out) << "out from " << c.from;
  }
}

TEST(Zoom, ClampsToTheBounds) {
  // Values inside the range pass through unchanged, so 1.37 is not snapped to a step. NaN gives
  // 1.0, while positive infinity gives 3.0.
  const std::pair<double, double> cases[] = {{1.37, 1.37}, {0.3, 0.3}, {3.0, 3.0},  {0.0, 0.3},
                                             {-2.0, 0.3},  {4.0, 3.0}, {kInf, 3.0}, {kNaN, 1.0}};
  for (const auto& [level, clamped] : cases) EXPECT_EQ(vessa::clamp_zoom(level), clamped) << level;
}

struct StoredCase {
  const char* name;
  std::string text;
  std::optional<double> level;  // for the label "main"
};

TEST(Zoom, ReadsTheLevelKeptForAWindowFromTheFile) {
  // Numbers are clamped into the range, e.g. 40 gives 3.0. No level is given for a literal that
  // overflows double, a missing label, a value that is not a number, or text that does not parse.
  const StoredCase cases[] = {
      {"number", R"({"main": 1.25})", 1.25},
      {"integer", R"({"main": 2})", 2.0},
      {"beside other windows", R"({"other": 0.5, "main": 0.8})", 0.8},
      {"too large", R"({"main": 40})", 3.0},
      {"too small", R"({"main": 0.01})", 0.3},
      {"negative", R"({"main": -1})", 0.3},
      {"overflowing literal", R"({"main": 1e999})", std::nullopt},
      {"other label only", R"({"other": 1.5})", std::nullopt},
      {"string", R"({"main": "1.5"})", std::nullopt},
      {"null", R"({"main": null})", std::nullopt},
      {"object", R"({"main": {"level": 1.5}})", std::nullopt},
      {"boolean", R"({"main": true})", std::nullopt},
      {"array at the top", R"([1.5])", std::nullopt},
      {"truncated", R"({"main": 1.)", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const StoredCase& c : cases) {
    EXPECT_EQ(vessa::stored_zoom(c.text, "main"), c.level) << c.name;
  }
}

TEST(Zoom, ReadsInfinityAsNothingUsable) {
  // JSON text cannot spell an infinity, but a value built in memory can.
  EXPECT_EQ(vessa::stored_zoom(json(kInf)), std::nullopt);
  // This overload takes an already parsed value. Unlike clamp_zoom, which maps NaN to 1.0, it
  // refuses NaN.
  EXPECT_EQ(vessa::stored_zoom(json(kNaN)), std::nullopt);
  EXPECT_EQ(vessa::stored_zoom(json(1.5)), 1.5);
}

}  // namespace
