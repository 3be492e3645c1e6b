/*
 * Tests the permission rules and their storage through table-driven cases. web_origin reduces a
 * URL to a canonical origin. decide_permission and permission_state combine the configured own
 * hosts with remembered per-origin answers. record_permission_answer and permission_question
 * handle what happens around a prompt. Decisions round-trip through versioned JSON text, and
 * PermissionStore owns that text in a file across its constructor, record, flush and destructor.
 * Store problems arrive as report lines through the callback passed to the constructor, so each
 * store test collects them in a vector and checks their exact wording.
 */
#include "vessa/permissions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vessa/permission_decisions.h"
#include "vessa/permission_store.h"
#include "vessa/web_origin.h"

namespace {

namespace fs = std::filesystem;
using vessa::PermissionAnswer;
using vessa::PermissionDecisions;
using vessa::PermissionState;
using Kinds = std::vector<std::string>;

TEST(WebOrigin, KeepsSchemeHostAndOtherThanDefaultPort) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://example.com/path?q#f", "https://example.com"},
      {"HTTPS://Example.COM", "https://example.com"},
      {"https://example.com:443/", "https://example.com"},
      {"http://example.com:80/", "http://example.com"},
      {"http://example.com:443/", "http://example.com:443"},
      {"https://example.com:8443/x", "https://example.com:8443"},
      {"https://example.com:08443", "https://example.com:8443"},
      {"https://user:pw@example.com/", "https://example.com"},
      {"https://a@b@example.com/", "https://example.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"https://example.com?x", "https://example.com"},
      {"https://example.com#x", "https://example.com"},
      {"https://example.com:", "https://example.com"},
      {"file:///etc/passwd", std::nullopt},
      {"vessa://localhost/index.html", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"about:blank", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://exa mple.com/", std::nullopt},
      {"https://example.com:0", std::nullopt},
      {"https://example.com:65536", std::nullopt},
      {"https://example.com:123456", std::nullopt},
      {"https://example.com:8x", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://[]/", std::nullopt},
      {"https://[fe80::1%25eth0]/", std::nullopt},
      {"example.com", std::nullopt},
  };
  for (const Case& c : cases) {
    // Streaming the URL names the failing case, since the table gives no other label.
    EXPECT_EQ(vessa::web_origin(c.url), c.origin) << c.url;
  }
}

// The own host grants only notifications, and only for the exact https origin on the default port:
// http, port 8443 and the www subdomain all fall back to Ask. For several kinds, Deny wins if any
// is remembered as denied, Allow needs all of them allowed, and otherwise the answer is Ask.
TEST(PermissionRules, DecideFromOwnHostsAndRememberedAnswers) {
  const vessa::PermissionConfig config{{"app.example.com"}};
  PermissionDecisions decisions;
  decisions.set("https://other.example", "notifications", true);
  decisions.set("https://other.example", "geolocation", false);
  decisions.set("https://other.example", "camera", true);
  decisions.set("https://denier.example", "notifications", false);
  // The display-capture entry is stored through set even though the rules ignore it, as the case
  // for it below shows.
  decisions.set("https://denier.example", "display-capture", true);
  decisions.set("https://other.example", "automatic-downloads", true);
  decisions.set("https://denier.example", "automatic-downloads", false);

  struct Case {
    const char* origin;
    Kinds kinds;
    PermissionAnswer answer;
  };
  // device-info is never set for either origin, yet it is Allow at other.example and Deny at
  // denier.example. pointer-lock is always Allow. install-media-plugins, unknown kinds, an empty
  // kind list and an empty origin are all Deny.
  const Case cases[] = {
      {"https://app.example.com", {"notifications"}, PermissionAnswer::Allow},
      {"http://app.example.com", {"notifications"}, PermissionAnswer::Ask},
      {"https://app.example.com:8443", {"notifications"}, PermissionAnswer::Ask},
      {"https://app.example.com", {"geolocation"}, PermissionAnswer::Ask},
      {"https://www.app.example.com", {"notifications"}, PermissionAnswer::Ask},
      {"https://other.example", {"notifications"}, PermissionAnswer::Allow},
      {"https://other.example", {"geolocation"}, PermissionAnswer::Deny},
      {"https://other.example", {"camera"}, PermissionAnswer::Allow},
      {"https://other.example", {"camera", "microphone"}, PermissionAnswer::Ask},
      {"https://other.example", {"camera", "geolocation"}, PermissionAnswer::Deny},
      {"https://other.example", {"device-info"}, PermissionAnswer::Allow},
      {"https://denier.example", {"device-info"}, PermissionAnswer::Deny},
      {"https://denier.example", {"notifications"}, PermissionAnswer::Deny},
      // Never remembered, so a stray entry in the file changes nothing.
      {"https://denier.example", {"display-capture"}, PermissionAnswer::Ask},
      {"https://new.example", {"clipboard-read"}, PermissionAnswer::Ask},
      {"https://new.example", {"storage-access"}, PermissionAnswer::Ask},
      {"https://new.example", {"pointer-lock"}, PermissionAnswer::Allow},
      {"https://new.example", {"install-media-plugins"}, PermissionAnswer::Deny},
      {"https://new.example", {"made-up"}, PermissionAnswer::Deny},
      {"https://new.example", {}, PermissionAnswer::Deny},
      {"", {"notifications"}, PermissionAnswer::Deny},
      {"https://new.example", {"automatic-downloads"}, PermissionAnswer::Ask},
      {"https://other.example", {"automatic-downloads"}, PermissionAnswer::Allow},
      {"https://denier.example", {"automatic-downloads"}, PermissionAnswer::Deny},
      // A page without an origin has no site an answer could be kept for.
      {"", {"automatic-downloads"}, PermissionAnswer::Deny},
  };
  for (const Case& c : cases) {
    std::string kinds;
    // Joins the kinds with trailing spaces only for the failure message.
    for (const auto& k : c.kinds) kinds += k + " ";
    EXPECT_EQ(vessa::decide_permission(config, decisions, c.origin, c.kinds), c.answer)
        << c.origin << " " << kinds;
  }
}

// The states mirror the decisions: Allow maps to Granted, Deny to Denied and Ask to Prompt. An
// empty origin gives Prompt here, where decide_permission gives Deny.
TEST(PermissionRules, StatesAgreeWithDecisions) {
  const vessa::PermissionConfig config{{"app.example.com"}};
  PermissionDecisions decisions;
  decisions.set("https://other.example", "geolocation", false);
  decisions.set("https://other.example", "microphone", true);
  struct Case {
    const char* origin;
    const char* kind;
    PermissionState state;
  };
  const Case cases[] = {
      {"https://app.example.com", "notifications", PermissionState::Granted},
      {"https://app.example.com", "camera", PermissionState::Prompt},
      {"https://other.example", "geolocation", PermissionState::Denied},
      {"https://other.example", "microphone", PermissionState::Granted},
      {"https://other.example", "notifications", PermissionState::Prompt},
      {"https://other.example", "push", PermissionState::Prompt},
      {"", "notifications", PermissionState::Prompt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vessa::permission_state(config, decisions, c.origin, c.kind), c.state)
        << c.origin << " " << c.kind;
  }
}

// The result is true only when the call changed the stored decisions. Repeating the same answer,
// naming only kinds that are never remembered, or giving an empty origin all return false.
// Answering camera alone leaves the earlier microphone answer in place, and the rejected calls
// create no entry, so exactly one origin is kept.
TEST(PermissionRules, RecordsOnlyRememberedKinds) {
  PermissionDecisions decisions;
  EXPECT_TRUE(vessa::record_permission_answer(decisions, "https://a.example",
                                              Kinds{"camera", "microphone"}, true));
  EXPECT_FALSE(vessa::record_permission_answer(decisions, "https://a.example",
                                               Kinds{"camera", "microphone"}, true));
  EXPECT_FALSE(vessa::record_permission_answer(decisions, "https://a.example",
                                               Kinds{"display-capture", "pointer-lock"}, true));
  EXPECT_FALSE(vessa::record_permission_answer(decisions, "", Kinds{"camera"}, true));
  EXPECT_TRUE(
      vessa::record_permission_answer(decisions, "https://a.example", Kinds{"camera"}, false));
  EXPECT_EQ(decisions.find("https://a.example", "camera"), false);
  EXPECT_EQ(decisions.find("https://a.example", "microphone"), true);
  EXPECT_EQ(decisions.find("https://a.example", "display-capture"), std::nullopt);
  EXPECT_EQ(decisions.origins().size(), 1u);
}

// Each kind becomes a phrase. Phrases are joined with ", " and the last two with " and ", and the
// sentence starts with the origin exactly as given, port included.
TEST(PermissionRules, QuestionNamesOriginAndEveryKind) {
  EXPECT_EQ(vessa::permission_question("https://a.example", Kinds{"geolocation"}),
            "https://a.example wants to know your location.");
  EXPECT_EQ(vessa::permission_question("https://a.example", Kinds{"camera", "microphone"}),
            "https://a.example wants to use your camera and use your microphone.");
  EXPECT_EQ(vessa::permission_question("https://a.example",
                                       Kinds{"camera", "microphone", "notifications"}),
            "https://a.example wants to use your camera, use your microphone and show "
            "notifications.");
  EXPECT_EQ(vessa::permission_question("http://a.example:8080", Kinds{"automatic-downloads"}),
            "http://a.example:8080 wants to download multiple files.");
}

TEST(PermissionDecisionsFile, ParsesWhatItWritesAndRefusesTheRest) {
  PermissionDecisions decisions;
  decisions.set("https://a.example", "geolocation", true);
  decisions.set("https://a.example", "camera", false);
  decisions.set("http://127.0.0.1:8080", "notifications", true);
  // Serialising the parsed result must give back identical text, so the output order is fixed for
  // equal decisions.
  const std::string text = vessa::serialize_permission_decisions(decisions);
  const auto parsed = vessa::parse_permission_decisions(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, decisions);
  EXPECT_EQ(vessa::serialize_permission_decisions(*parsed), text);

  struct Case {
    const char* text;
    const char* error;  // empty: valid
  };
  // Unknown permission names are accepted so that a file stays readable when it holds kinds this
  // code does not know. Origin keys, by contrast, must already be in canonical form: an uppercase
  // host or a trailing "/" is refused.
  const Case cases[] = {
      {R"({"version":1,"origins":{}})", ""},
      {R"({"version":1,"origins":{"https://a.example":{"future-kind":"deny"}}})", ""},
      {"", "not JSON"},
      {"{\"version\":1,", "not JSON"},
      {"\xff", "not JSON"},
      {"[]", "not a JSON object"},
      {R"({"origins":{}})", "\"version\" is not 1"},
      {R"({"version":2,"origins":{}})", "\"version\" is not 1"},
      {R"({"version":"1","origins":{}})", "\"version\" is not 1"},
      {R"({"version":1})", "\"origins\" is not an object"},
      {R"({"version":1,"origins":[]})", "\"origins\" is not an object"},
      {R"({"version":1,"origins":{"https://A.example":{}}})",
       "\"https://A.example\" is not an origin"},
      {R"({"version":1,"origins":{"file:///x":{}}})", "\"file:///x\" is not an origin"},
      {R"({"version":1,"origins":{"https://a.example/":{}}})",
       "\"https://a.example/\" is not an origin"},
      {R"({"version":1,"origins":{"https://a.example":"allow"}})",
       "the answers of https://a.example are not an object"},
      {R"({"version":1,"origins":{"https://a.example":{"":"allow"}}})",
       "an answer of https://a.example names no permission"},
      {R"({"version":1,"origins":{"https://a.example":{"camera":true}}})",
       "the answer of https://a.example for \"camera\" is neither \"allow\" nor \"deny\""},
      {R"({"version":1,"origins":{"https://a.example":{"camera":[[[[[]]]]]}}})",
       "the answer of https://a.example for \"camera\" is neither \"allow\" nor \"deny\""},
  };
  for (const Case& c : cases) {
    const auto result = vessa::parse_permission_decisions(c.text);
    // An empty expected error marks text that must parse.
    if (*c.error == '\0') {
      EXPECT_TRUE(result) << c.text << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error(), c.error) << c.text;
    }
  }
}

// Binary mode keeps the file's bytes exactly as written. A missing file gives an empty string.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PermissionStoreFile, AnswersOutliveTheStore) {
  const testsupport::TempDir dir;
  // The "nested" directory does not exist yet; saving must create it.
  const fs::path file = dir.path() / "nested" / "permissions.json";
  std::vector<std::string> reports;
  {
    vessa::PermissionStore store(file, [&](const std::string& line) { reports.push_back(line); });
    EXPECT_TRUE(store.decisions().origins().empty());
    store.record("https://a.example", Kinds{"geolocation"}, true);
    store.record("https://a.example", Kinds{"camera", "microphone"}, false);
    store.record("https://b.example", Kinds{"notifications"}, true);
    // Flushing makes the file checkable while the store is still alive.
    store.flush();
    const auto on_disk = vessa::parse_permission_decisions(read_text(file));
    ASSERT_TRUE(on_disk) << on_disk.error();
    EXPECT_EQ(*on_disk, store.decisions());
    // This change is never flushed explicitly, yet the reopened store sees it, so destroying the
    // store saves pending changes.
    store.record("https://b.example", Kinds{"notifications"}, false);
  }
  // The file is written without leaving a temporary file beside it, so the directory holds exactly
  // one entry.
  EXPECT_TRUE(reports.empty()) << reports.front();
  // Only the file itself: no temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

  const vessa::PermissionStore reopened(file, [&](const std::string& l) { reports.push_back(l); });
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(reopened.decisions().find("https://a.example", "geolocation"), true);
  EXPECT_EQ(reopened.decisions().find("https://a.example", "camera"), false);
  EXPECT_EQ(reopened.decisions().find("https://a.example", "microphone"), false);
  EXPECT_EQ(reopened.decisions().find("https://b.example", "notifications"), false);
}

TEST(PermissionStoreFile, DamagedFileIsReportedAndTakenAsEmpty) {
  const testsupport::TempDir dir;
  const fs::path file = dir.path() / "permissions.json";
  // The JSON is cut off before its closing braces, so parsing fails as "not JSON".
  std::ofstream(file) << R"({"version":1,"origins":{"https://a.example":{"camera":"maybe")";
  std::vector<std::string> reports;
  vessa::PermissionStore store(file, [&](const std::string& line) { reports.push_back(line); });
  ASSERT_EQ(reports.size(), 1u);
  // The report names the file path and the parser's reason, and says the store carries on with no
  // decisions.
  EXPECT_EQ(reports[0], "permission decisions in " + file.string() +
                            " are unreadable (not JSON); starting without any");
  EXPECT_TRUE(store.decisions().origins().empty());
  store.record("https://a.example", Kinds{"camera"}, true);
  // The next save replaces the damaged content with a valid file.
  store.flush();
  const auto rewritten = vessa::parse_permission_decisions(read_text(file));
  ASSERT_TRUE(rewritten) << rewritten.error();
  EXPECT_EQ(rewritten->find("https://a.example", "camera"), true);
}

TEST(PermissionStoreFile, UnwritableDirectoryIsReported) {
  const testsupport::TempDir dir;
  // A file where the directory would have to be.
  std::ofstream(dir.path() / "blocker") << "x";
  // Loading fails because "blocker" is a regular file, and the report carries the system error in
  // the form "Not a directory (os error 20)".
  const fs::path file = dir.path() / "blocker" / "permissions.json";
  std::vector<std::string> reports;
  {
    vessa::PermissionStore store(file, [&](const std::string& line) { reports.push_back(line); });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              "permission decisions in " + file.string() +
                  " are unreadable (Not a directory (os error 20)); starting without any");
    // Clearing the reports separates the load report from any save report that follows.
    reports.clear();
    store.record("https://a.example", Kinds{"camera"}, true);
    store.flush();
    // Failing to save does not lose the answer in memory.
    EXPECT_EQ(store.decisions().find("https://a.example", "camera"), true);
  }
  // Between them, flush and destruction produce exactly one save-failure report, and it names the
  // directory that could not be created.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("cannot save permission decisions: cannot create directory " +
                                     (dir.path() / "blocker").string()))
      << reports[0];
}

}  // namespace
