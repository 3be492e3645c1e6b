// How many downloads a page may start without the user, as browsers limit
// them: one freely, each one that follows a gesture of the user's, and the
// rest only once the user has let the site download multiple files. A page
// of hidden frames that each answer with an attachment would otherwise fill
// the download directory before the user could react.
//
// One throttle per web view. The site is the origin of the page the view
// shows (the one the user sees and would be asked about), not the address
// of the download: a page can fetch its files from any number of hosts.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vessa {

class DownloadThrottle {
 public:
  // Told whether a download may land (true) or is blocked (false): at once,
  // or once the user has answered.
  using Release = std::function<void(bool allowed)>;

  // Downloads held while the question is open, at most; a page that starts
  // more has the rest blocked. Each holds a connection open.
  static constexpr std::size_t kMaxHeld = 32;

  enum class Step {
    Proceed,  // released already
    Ask,      // held: the caller puts the question and passes on its answer
    Wait,     // held behind the question already open
    Block,    // blocked already: too many were waiting
  };

  DownloadThrottle() = default;
  // Blocks whatever still waits, so that no download is left hanging.
  ~DownloadThrottle();
  DownloadThrottle(const DownloadThrottle&) = delete;
  DownloadThrottle& operator=(const DownloadThrottle&) = delete;

  // The view shows a new document of `site` (web_origin's spelling; empty
  // for a page without one). Another site may download once freely again;
  // the same site reloading itself may not.
  void page_committed(std::string_view site);
  const std::string& site() const { return site_; }

  // A download the page has just started; `user_asked` when it follows a
  // gesture of the user's, which it uses up.
  Step start(bool user_asked, Release release);

  // The answer to the question Step::Ask called for; a question that went
  // away unanswered counts as a refusal this once.
  void answer(bool allowed);

  // What the window says of held and blocked downloads; empty for nothing.
  std::string notice() const;

 private:
  std::string site_;
  bool free_download_used_ = false;
  bool asking_ = false;
  std::string asked_site_;
  std::vector<Release> held_;
  std::string blocked_site_;
  std::size_t blocked_ = 0;

  void count_blocked(const std::string& site, std::size_t count);
};

}  // namespace vessa
