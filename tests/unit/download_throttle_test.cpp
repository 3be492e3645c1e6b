/*
 * Exercises a throttle that lets a site have one download freely, asks once about the rest, holds
 * a bounded number of them until the answer and blocks any beyond that. Each download is started
 * with a Release callback from Outcomes, so a test can check both the Step that start returns and
 * how each download was later settled. Tests commit a page, start downloads, then answer, reading
 * notice in between for the text shown to the user.
 */
#include "vessa/download_throttle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using vessa::DownloadThrottle;
using Step = DownloadThrottle::Step;

// What became of each download started through the throttle: nothing yet,
// allowed, or blocked.
class Outcomes {
 public:
  // Hands out a Release bound to a new empty slot by index, not by reference, because later calls
  // grow the vector and may move its elements. The captured this means the Outcomes must outlive
  // whatever holds the callback.
  DownloadThrottle::Release next() {
    const std::size_t index = outcomes_.size();
    outcomes_.emplace_back();
    return [this, index](bool allowed) {
      ASSERT_FALSE(outcomes_[index].has_value()) << "download " << index << " released twice";
      outcomes_[index] = allowed;
    };
  }
  // With nullopt this counts downloads still unsettled, and with true or false those allowed or
  // blocked, since an empty optional equals only another empty one.
  std::size_t count(std::optional<bool> outcome) const {
    return std::count(outcomes_.begin(), outcomes_.end(), outcome);
  }
  std::optional<bool> operator[](std::size_t index) const { return outcomes_[index]; }

 private:
  std::vector<std::optional<bool>> outcomes_;
};

constexpr const char* kSite = "https://flood.example";

TEST(DownloadThrottle, OneDownloadFreelyThenOneQuestionForTheRest) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "allowed" : "blocked");
    Outcomes outcomes;  // outlives the throttle, which releases what it holds
    DownloadThrottle throttle;
    throttle.page_committed(kSite);
    EXPECT_EQ(throttle.start(false, outcomes.next()), Step::Proceed);
    EXPECT_EQ(throttle.start(false, outcomes.next()), Step::Ask);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(throttle.start(false, outcomes.next()), Step::Wait);
    EXPECT_EQ(outcomes.count(std::nullopt), 4u);
    EXPECT_EQ(throttle.notice(),
              "Holding 4 downloads from https://flood.example until you answer.");
    throttle.answer(allowed);
    // A Proceed download is settled as allowed at once. Allowing settles the four held ones as
    // true as well, 5 in all; blocking settles them as false, 4, while the free one stays true.
    EXPECT_EQ(outcomes.count(allowed), allowed ? 5u : 4u);
    EXPECT_EQ(outcomes.count(std::nullopt), 0u);
    EXPECT_EQ(throttle.notice(), allowed ? "" : "Blocked 4 downloads from https://flood.example.");
    // The answer is not the throttle's to keep: the next one asks again
    // (the caller settles it from what was remembered).
    EXPECT_EQ(throttle.start(false, outcomes.next()), Step::Ask);
  }
}

TEST(DownloadThrottle, AGestureLetsOneDownloadThroughWithoutAsking) {
  Outcomes outcomes;
  DownloadThrottle throttle;
  throttle.page_committed(kSite);
  // A true first argument marks a gesture; that download proceeds and still uses up the site's
  // free one.
  EXPECT_EQ(throttle.start(true, outcomes.next()), Step::Proceed);
  // The gesture's download took the free one.
  EXPECT_EQ(throttle.start(false, outcomes.next()), Step::Ask);
  // A gesture passes even while the question is open.
  EXPECT_EQ(throttle.start(true, outcomes.next()), Step::Proceed);
  EXPECT_EQ(outcomes[0], true);
  EXPECT_EQ(outcomes[1], std::nullopt);
  EXPECT_EQ(outcomes[2], true);
}

TEST(DownloadThrottle, OnlyAnotherSiteGetsAFreeDownloadAgain) {
  Outcomes outcomes;
  DownloadThrottle throttle;
  throttle.page_committed(kSite);
  EXPECT_EQ(throttle.start(false, outcomes.next()), Step::Proceed);
  throttle.page_committed(kSite);
  EXPECT_EQ(throttle.start(false, outcomes.next()), Step::Ask);
  throttle.answer(false);
  // Committing the same site again did not restore the free download; only a new site does,
  // whatever the last answer was.
  throttle.page_committed("https://calm.example");
  EXPECT_EQ(throttle.start(false, outcomes.next()), Step::Proceed);
  EXPECT_EQ(throttle.site(), "https://calm.example");
}

TEST(DownloadThrottle, HoldsABoundedNumberAndBlocksTheRest) {
  Outcomes outcomes;
  DownloadThrottle throttle;
  throttle.page_committed(kSite);
  throttle.start(false, outcomes.next());
  // One free download, kMaxHeld held, and five over the bound, which are settled as blocked at
  // once; the notice text below puts kMaxHeld at 32.
  const std::size_t started = 1 + DownloadThrottle::kMaxHeld + 5;
  for (std::size_t i = 1; i < started; ++i) throttle.start(false, outcomes.next());
  EXPECT_EQ(outcomes.count(std::nullopt), DownloadThrottle::kMaxHeld);
  EXPECT_EQ(outcomes.count(false), 5u);
  EXPECT_EQ(throttle.notice(),
            "Holding 32 downloads from https://flood.example until you answer. "
            "Blocked 5 downloads from https://flood.example.");
  throttle.answer(true);
  EXPECT_EQ(outcomes.count(true), 1 + DownloadThrottle::kMaxHeld);
  // The overflow stays counted: those files never came.
  EXPECT_EQ(throttle.notice(), "Blocked 5 downloads from https://flood.example.");
}

TEST(DownloadThrottle, TheQuestionKeepsTheSiteItWasAskedFor) {
  Outcomes outcomes;
  DownloadThrottle throttle;
  throttle.page_committed(kSite);
  throttle.start(false, outcomes.next());
  throttle.start(false, outcomes.next());
  // The page went away while its question was open; the window refuses it.
  throttle.page_committed("");
  throttle.answer(false);
  // The notice names the site the question was asked for, not the empty one committed since.
  EXPECT_EQ(throttle.notice(), "Blocked 1 download from https://flood.example.");
  throttle.start(false, outcomes.next());
  EXPECT_EQ(throttle.start(false, outcomes.next()), Step::Ask);
  throttle.answer(false);
  // After the empty commit the first start was free again, so this one asked; with no site the
  // notice says this page, and a count of one is singular.
  EXPECT_EQ(throttle.notice(), "Blocked 1 download from this page.");
}

TEST(DownloadThrottle, WhatStillWaitsIsBlockedWhenTheThrottleGoes) {
  Outcomes outcomes;
  {
    DownloadThrottle throttle;
    // No page was committed, yet the first start proceeds; the second asks and the third waits,
    // and destroying the throttle settles both held ones as blocked.
    throttle.start(false, outcomes.next());
    throttle.start(false, outcomes.next());
    throttle.start(false, outcomes.next());
  }
  EXPECT_EQ(outcomes.count(false), 2u);
  EXPECT_EQ(outcomes.count(std::nullopt), 0u);
}

}  // namespace
