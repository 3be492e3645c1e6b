/*
 * Tests the command layer one command at a time: string_arg and describe_json_value for argument
 * errors, get_env_var against the live environment, get_exe_dir against the file this process was
 * started from, find_port by binding the port it answers, and open_url by putting a shell script
 * named xdg-open first on PATH. Environment changes go through ScopedEnv objects held for one case
 * or one test, and files go into TempDir directories. Error texts are compared whole, so any
 * change to their wording must be matched here.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vessa/os_error.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "command/args.h"
#include "command/open_url.h"
#include "command/system_queries.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using morvane::command::string_arg;
using nlohmann::json;

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Writes a shell script and then sets its permissions. owner_all makes it runnable, while the
// read-write-only case leaves it found on PATH but not executable.
void write_script(const fs::path& path, const std::string& body, fs::perms perms) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, perms);
}

// Reads the whole file in binary mode, so NUL separators and newlines come back exactly as
// written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- Arguments -------------------------------------------------------------

struct ArgCase {
  // Label that SCOPED_TRACE shows when the case fails.
  const char* name;
  // The payload the call carried, either parsed JSON or raw bytes.
  vessa::Payload payload;
  const char* command;
  const char* key;
  std::optional<std::string> value;  // set when the argument is accepted
  std::string error;                 // the whole answer otherwise
};

// The cases show the rules. Only an object payload holding the exact key, matched
// case-sensitively, yields a value. Arrays, strings and null payloads read as the key missing,
// while a bytes payload gets its own message. A present key of the wrong type is described by its
// JSON kind and, for scalars, by its value in backquotes.
TEST(StringArg, AcceptsStringsAndNamesEveryOtherValueExactly) {
  // The prefix names the key and the command. The case-mismatch and bytes cases for other commands
  // write their whole message out instead.
  const std::string prefix = "invalid args `name` for command `get_env_var`: ";
  const std::string mismatch = prefix + "invalid type: ";
  // Wraps JSON text in a Payload so each case reads as the JSON the page would send.
  const auto parsed = [](const char* text) { return vessa::Payload(json::parse(text)); };
  // Includes the largest 64-bit unsigned value, expected back as an integer in full, and 2.0,
  // which must still read as a float.
  const std::vector<ArgCase> cases = {
      {"plain string", parsed(R"({"name":"HOME"})"), "get_env_var", "name", "HOME", ""},
      {"empty string is a value", parsed(R"({"name":""})"), "get_env_var", "name", "", ""},
      {"other keys ignored", parsed(R"({"x":1,"name":"v","y":null})"), "get_env_var", "name", "v",
       ""},
      {"mixed-case key", parsed(R"({"savePath":"/tmp/f"})"), "download_file", "savePath", "/tmp/f",
       ""},
      {"missing key", parsed("{}"), "get_env_var", "name", std::nullopt,
       prefix + "command get_env_var missing required key name"},
      {"key differs in case", parsed(R"({"savepath":"/tmp/f","save_path":"/tmp/f"})"),
       "download_file", "savePath", std::nullopt,
       "invalid args `savePath` for command `download_file`: command download_file missing "
       "required key savePath"},
      {"array payload", parsed(R"(["name"])"), "get_env_var", "name", std::nullopt,
       prefix + "command get_env_var missing required key name"},
      {"string payload", parsed(R"("name")"), "get_env_var", "name", std::nullopt,
       prefix + "command get_env_var missing required key name"},
      {"null payload", parsed("null"), "get_env_var", "name", std::nullopt,
       prefix + "command get_env_var missing required key name"},
      {"bytes payload", vessa::Payload(std::vector<std::uint8_t>{'{', '}'}), "get_env_var", "name",
       std::nullopt,
       prefix + "command get_env_var expected a value for key name but the IPC call used a bytes "
                "payload"},
      {"empty bytes payload", vessa::Payload(std::vector<std::uint8_t>{}), "open_url", "url",
       std::nullopt,
       "invalid args `url` for command `open_url`: command open_url expected a value for key url "
       "but the IPC call used a bytes payload"},
      {"null", parsed(R"({"name":null})"), "get_env_var", "name", std::nullopt,
       mismatch + "null, expected a string"},
      {"true", parsed(R"({"name":true})"), "get_env_var", "name", std::nullopt,
       mismatch + "boolean `true`, expected a string"},
      {"false", parsed(R"({"name":false})"), "get_env_var", "name", std::nullopt,
       mismatch + "boolean `false`, expected a string"},
      {"integer", parsed(R"({"name":5})"), "get_env_var", "name", std::nullopt,
       mismatch + "integer `5`, expected a string"},
      {"negative integer", parsed(R"({"name":-3})"), "get_env_var", "name", std::nullopt,
       mismatch + "integer `-3`, expected a string"},
      {"largest unsigned", parsed(R"({"name":18446744073709551615})"), "get_env_var", "name",
       std::nullopt, mismatch + "integer `18446744073709551615`, expected a string"},
      {"float", parsed(R"({"name":1.5})"), "get_env_var", "name", std::nullopt,
       mismatch + "floating point `1.5`, expected a string"},
      {"whole float", parsed(R"({"name":2.0})"), "get_env_var", "name", std::nullopt,
       mismatch + "floating point `2.0`, expected a string"},
      {"array", parsed(R"({"name":["a"]})"), "get_env_var", "name", std::nullopt,
       mismatch + "sequence, expected a string"},
      {"empty array", parsed(R"({"name":[]})"), "get_env_var", "name", std::nullopt,
       mismatch + "sequence, expected a string"},
      {"object", parsed(R"({"name":{"name":"x"}})"), "get_env_var", "name", std::nullopt,
       mismatch + "map, expected a string"},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = string_arg(c.payload, c.command, c.key);
    if (c.value) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value(), *c.value);
    } else {
      // On an unexpected acceptance, the value that got through is printed.
      ASSERT_FALSE(result.ok()) << "accepted: " << result.value();
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// Doubles are written in the shortest text that reads back the same. Whole numbers keep .0 and
// negative zero keeps its sign. Exponent form starts at 1e16 upward and at 1e-6 downward, so 1e15
// prints as 1000000000000000.0 and 0.00001 stays plain.
TEST(StringArg, WritesFloatsShortestWithTheirDecimalPointOrExponent) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1.5, "1.5"},
      {2.0, "2.0"},
      {-2.0, "-2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e100, "1e100"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
  };
  for (const auto& [number, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(morvane::command::describe_json_value(json(number)), "floating point `" + text + "`");
  }
}

// --- get_env_var -----------------------------------------------------------

TEST(GetEnvVar, AnswersTheValueAsStored) {
  // HOME is read with getenv and compared with the command's answer, so the command must return
  // the bytes exactly as stored.
  const char* home = ::getenv("HOME");
  ASSERT_NE(home, nullptr) << "the test needs HOME in its environment";
  const auto answer = morvane::command::get_env_var("HOME");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), home);

  // Values that trimming, splitting on = or unquoting would change. The empty string must count as
  // set, not absent.
  const std::vector<std::string> values = {"", " spaced  value \n", "caf\xC3\xA9 \xF0\x9F\x98\x80",
                                           "a=b=c", "\"quoted\" \\"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    // The variable is set only while this loop iteration's ScopedEnv exists.
    ScopedEnv env("MORVANE_TEST_VALUE", value);
    const auto result = morvane::command::get_env_var("MORVANE_TEST_VALUE");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), value);
  }
}

TEST(GetEnvVar, TreatsUnsetEmptyAndNulNamesAsAbsent) {
  ScopedEnv unset("MORVANE_TEST_UNSET", std::nullopt);
  ScopedEnv set("MORVANE_TEST_SET", "present");
  const std::vector<std::string> names = {
      "MORVANE_TEST_UNSET", "", std::string("MORVANE_TEST_SET\0X", 18), "morvane_test_set"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto result = morvane::command::get_env_var(name);
    ASSERT_FALSE(result.ok()) << "answered " << result.value();
    EXPECT_EQ(result.error(), "environment variable not found");
  }
}

TEST(GetEnvVar, QuotesAValueThatIsNotUtf8) {
  const std::string prefix = "environment variable was not valid unicode: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xFF", R"("\xFF")"},
      {"caf\xE9", R"("caf\xE9")"},
      {"\xC3\xA9t\xE9", "\"\xC3\xA9t\\xE9\""},
      {"\xE2\x82", R"("\xE2\x82")"},
      {"\xED\xA0\x80", R"("\xED\xA0\x80")"},
      {"\xC0\xAF", R"("\xC0\xAF")"},
      {"\"q\" 'a' \\ \xFE", R"("\"q\" \'a\' \\ \xFE")"},
      {"\t\r\n\x1B[0m\x7F\xC2\x85\xFF", R"("\t\r\n\u{1b}[0m\u{7f}\u{85}\xFF")"},
      {"\xF0\x9F\x98\x80 ok \x80", "\"\xF0\x9F\x98\x80 ok \\x80\""},
  };
  for (const auto& [value, quoted] : cases) {
    SCOPED_TRACE(quoted);
    ScopedEnv env("MORVANE_TEST_BYTES", value);
    const auto result = morvane::command::get_env_var("MORVANE_TEST_BYTES");
    ASSERT_FALSE(result.ok()) << "answered " << result.value();
    EXPECT_EQ(result.error(), prefix + quoted);
  }
}

// --- get_exe_dir -----------------------------------------------------------

TEST(GetExeDir, IsTheDirectoryHoldingThisTestProgram) {
  const auto answer = morvane::command::get_exe_dir();
  ASSERT_TRUE(answer.ok()) << answer.error();
  const std::string& dir = answer.value();
  ASSERT_FALSE(dir.empty());
  // The answer is absolute with no trailing slash, so the program's file name can be joined to it
  // directly.
  EXPECT_EQ(dir.front(), '/');
  EXPECT_NE(dir.back(), '/');

  // Compared by identity with the file this process was started from, so
  // the check does not go through /proc the way the command does.
  const fs::path started_as = program_invocation_name;
  struct stat expected {};
  struct stat found {};
  ASSERT_EQ(::stat(started_as.c_str(), &expected), 0) << started_as;
  // The answered directory joined with this program's file name must be the same file, compared by
  // device and inode, so links or different spellings of the path do not matter.
  const fs::path candidate = fs::path(dir) / started_as.filename();
  ASSERT_EQ(::stat(candidate.c_str(), &found), 0) << candidate;
  EXPECT_EQ(found.st_dev, expected.st_dev);
  EXPECT_EQ(found.st_ino, expected.st_ino);
  // The answer must also name a directory, not just a path that happens to lead to the program.
  EXPECT_TRUE(fs::is_directory(dir));
}

// --- find_port -------------------------------------------------------------

TEST(FindPort, AnswersAnAutomaticPortThatCanBeBoundRightAfter) {
  // Reads the kernel's automatic port range so the answer can be checked to lie inside it. The
  // test depends on Linux /proc.
  std::ifstream range_file("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  int high = 0;
  ASSERT_TRUE(range_file >> low >> high);

  // Five rounds, so one lucky free port does not pass the test alone.
  for (int round = 0; round < 5; ++round) {
    const auto answer = morvane::command::find_port();
    ASSERT_TRUE(answer.ok()) << answer.error();
    const std::uint16_t port = answer.value();
    EXPECT_NE(port, 0);
    EXPECT_GE(port, low);
    EXPECT_LE(port, high);

    // No address reuse option: the bind succeeds only if nothing holds the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // errno is saved right after bind, before later calls can change it.
    const int bind_error = errno;
    EXPECT_EQ(bound, 0) << "port " << port << ": " << vessa::os_error_text(bind_error);
    // A successful listen shows the bound port can serve. The socket is closed before the next
    // round asks for a port.
    EXPECT_EQ(::listen(fd, 1), 0);
    ::close(fd);
  }
}

// --- open_url --------------------------------------------------------------

// A stand-in opener on PATH that records its arguments (NUL-terminated each)
// and where its standard streams lead.
class StandInOpener : public ::testing::Test {
 protected:
  // Writes body as an executable xdg-open in the temporary directory and puts that directory first
  // on PATH, keeping the system directories after it for the tools the script uses. emplace
  // replaces any earlier PATH override within the same test.
  void install(const std::string& body) {
    write_script(dir_.path() / "xdg-open", body, fs::perms::owner_all);
    path_.emplace("PATH", dir_.path().string() + ":/usr/bin:/bin");
  }
  fs::path file(const char* name) const { return dir_.path() / name; }

  TempDir dir_;
  // Declared after dir_, so it is destroyed before dir_.
  std::optional<ScopedEnv> path_;
};

TEST_F(StandInOpener, ReceivesTheUrlUnchangedAsItsOnlyArgument) {
  const std::string args = file("args").string();
  const std::string streams = file("streams").string();
  // The script writes each argument followed by a NUL to args, and the targets of its standard
  // input, output and error to streams. The test can then see exactly what was passed and that all
  // three lead to /dev/null.
  install("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + args +
          "'\nprintf '%s\\n' \"$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\" > '" +
          streams + "'");

  // Spaces, quotes, shell syntax, a leading dash, an empty string and a newline must each arrive
  // as one unchanged argument. The shell-syntax case would create a file if it were evaluated,
  // which the checks after the loop look for.
  const std::vector<std::string> urls = {
      "https://example.com/a%20b/?q=1&r='2'#top",
      "mailto:someone@example.com?subject=hi there",
      "/home/someone/My Folder",
      "--help",
      "$(touch pwned); `id` \"x\" \\ *",
      "",
      "caf\xC3\xA9\n\ttab",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    // Removing both files first keeps a file left by the previous URL from satisfying the checks.
    fs::remove(args);
    fs::remove(streams);
    const auto result = morvane::command::open_url(url);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_file(args), url + '\0');
    EXPECT_EQ(read_file(streams), "/dev/null\n/dev/null\n/dev/null\n");
  }
  // Cut at the NUL, the opener would be handed a different URL.
  fs::remove(args);
  const auto cut =
      morvane::command::open_url(std::string("https://a.example/\0https://b.example/", 37));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "cannot run xdg-open: the URL contains a NUL byte");
  // A missing args file shows the script never ran.
  EXPECT_FALSE(fs::exists(args));
  EXPECT_FALSE(fs::exists(file("pwned")));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(StandInOpener, ReportsHowAFailingOpenerEnded) {
  // Each body makes the script fail in its own way. Output on its streams does not change the
  // error, and a death by signal is reported with the signal number, 15 for TERM.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"exit 1", "xdg-open exited with status 1"},
      {"echo noise; echo more noise >&2; exit 4", "xdg-open exited with status 4"},
      {"kill -TERM $$", "xdg-open was killed by signal 15"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    // Rewrites the script for each case, overwriting the previous one.
    install(body);
    const auto result = morvane::command::open_url("https://example.com/");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), error);
  }
}

TEST(OpenUrl, ReportsAnOpenerThatCannotBeStarted) {
  TempDir dir;
  const fs::path empty = dir.path() / "empty";
  const fs::path unusable = dir.path() / "unusable";
  fs::create_directory(empty);
  fs::create_directory(unusable);
  // Found on PATH but not executable.
  write_script(unusable / "xdg-open", "exit 0", fs::perms::owner_read | fs::perms::owner_write);

  // An empty directory gives the not-found error and a non-executable script gives the permission
  // error, each with the system's message and number.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {empty, "cannot run xdg-open: No such file or directory (os error 2)"},
      {unusable, "cannot run xdg-open: Permission denied (os error 13)"},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    // PATH holds only this directory, so no other xdg-open can be found.
    ScopedEnv env("PATH", path.string());
    const auto result = morvane::command::open_url("https://example.com/");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), error);
  }
}

}  // namespace
