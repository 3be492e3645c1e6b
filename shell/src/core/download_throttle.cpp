/*
 * Lets the first download on a site through and holds later ones the user did not ask for while
 * one question to the user is open. On the answer it releases them all at once. It shares state
 * across calls: the current site, whether its free download is used, the held release callbacks,
 * the site being asked about and a blocked count kept for one site at a time. notice puts the
 * holding and blocked counts into text.
 */
#include "vessa/download_throttle.h"

#include <utility>

namespace vessa {

namespace {

std::string downloads(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " download" : " downloads");
}

// An empty site is shown as "this page".
std::string named(const std::string& site) {
  return site.empty() ? std::string("this page") : site;
}

}  // namespace

DownloadThrottle::~DownloadThrottle() {
  // Anything still held when the throttle goes away is released as refused.
  for (Release& release : std::exchange(held_, {})) release(false);
}

void DownloadThrottle::page_committed(std::string_view site) {
  if (site == site_) return;
  site_ = std::string(site);
  free_download_used_ = false;
}

DownloadThrottle::Step DownloadThrottle::start(bool user_asked, Release release) {
  // A download the user asked for also uses up the free one. So after a click-started download,
  // the page's next unasked download is held.
  if (user_asked || !free_download_used_) {
    free_download_used_ = true;
    release(true);
    return Step::Proceed;
  }
  // Past kMaxHeld, a download is refused at once and counted against the site already being asked
  // about.
  if (held_.size() >= kMaxHeld) {
    count_blocked(asked_site_, 1);
    release(false);
    return Step::Block;
  }
  held_.push_back(std::move(release));
  // Only the first held download raises the question, and later ones wait for the same answer.
  if (asking_) return Step::Wait;
  asking_ = true;
  asked_site_ = site_;
  return Step::Ask;
}

void DownloadThrottle::answer(bool allowed) {
  // An answer with no open question is ignored.
  if (!asking_) return;
  asking_ = false;
  // Taken out first: a release may start work that comes back here.
  std::vector<Release> held = std::exchange(held_, {});
  if (!allowed) count_blocked(asked_site_, held.size());
  for (Release& release : held) release(allowed);
}

void DownloadThrottle::count_blocked(const std::string& site, std::size_t count) {
  // The count starts over for a new site: 3 blocked from one site and then 1 from another reads
  // "Blocked 1 download from" the second.
  if (site != blocked_site_) {
    blocked_site_ = site;
    blocked_ = 0;
  }
  blocked_ += count;
}

std::string DownloadThrottle::notice() const {
  std::string text;
  if (asking_ && !held_.empty()) {
    text =
        "Holding " + downloads(held_.size()) + " from " + named(asked_site_) + " until you answer.";
  }
  if (blocked_ > 0) {
    if (!text.empty()) text += ' ';
    text += "Blocked " + downloads(blocked_) + " from " + named(blocked_site_) + ".";
  }
  return text;
}

}  // namespace vessa
