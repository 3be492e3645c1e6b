#include "vessa/store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only bounds waits that would otherwise hang when the store is broken;
// nothing asserts on how fast anything is.
constexpr auto kPatience = 30s;
// Long enough that no delayed write can happen while a test runs.
constexpr auto kNever = std::chrono::milliseconds(std::chrono::hours(1));

using testsupport::TempDir;

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

json read_json(const fs::path& file) {
  const auto text = read_text(file);
  if (!text) return json();
  return json::parse(*text, nullptr, false);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

bool wait_until(const std::function<bool()>& condition) {
  const auto give_up = Clock::now() + kPatience;
  while (!condition()) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Store, WritesTwoSpaceIndentedJsonWithSortedNestedKeysAndNoFinalNewline) {
  const TempDir tmp;
  // Directories that do not exist yet: the first write creates them.
  const fs::path file = tmp.path() / "data" / "com.example.app" / "app_data.json";
  const auto store = vessa::Store::open(file, kNever);
  store->set("window_size", {{"width", 960}, {"height", 900}});
  store->set("window_position", {{"y", 160}, {"x", 240}});
  store->set("fullscreen", false);
  store->set("maximized", false);
  store->set("title", "Größe ✓");
  store->set("recent", json::array({1.5, -2, nullptr}));
  store->set("empty", json::object());
  EXPECT_FALSE(fs::exists(tmp.path() / "data")) << "set wrote to the disk";

  const auto saved = store->save();
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(store->writes(), 1u);
  EXPECT_EQ(read_text(file).value_or("(no file)"),
            "{\n"
            "  \"empty\": {},\n"
            "  \"fullscreen\": false,\n"
            "  \"maximized\": false,\n"
            "  \"recent\": [\n"
            "    1.5,\n"
            "    -2,\n"
            "    null\n"
            "  ],\n"
            "  \"title\": \"Größe ✓\",\n"
            "  \"window_position\": {\n"
            "    \"x\": 240,\n"
            "    \"y\": 160\n"
            "  },\n"
            "  \"window_size\": {\n"
            "    \"height\": 900,\n"
            "    \"width\": 960\n"
            "  }\n"
            "}");
}

struct LoadCase {
  const char* name;
  std::optional<std::string> content;  // absent: no file at all
  json loaded;                         // what the store must hold after opening
};

TEST(Store, LoadsAnObjectAndStartsEmptyFromAnythingElse) {
  const json kept = {{"note", {{"b", {1, 2}}, {"a", "left alone"}}}, {"maximized", true}};
  // An object holding `arrays` arrays, each inside the one before.
  const auto nested = [](std::size_t arrays) {
    return "{\"a\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  const LoadCase cases[] = {
      {"missing file", std::nullopt, json::object()},
      {"empty file", "", json::object()},
      {"not JSON", "window_size: 800x600", json::object()},
      {"truncated object", "{\"maximized\": true,", json::object()},
      {"JSON array", "[{\"maximized\": true}]", json::object()},
      {"JSON string", "\"maximized\"", json::object()},
      {"JSON null", "null", json::object()},
      {"invalid UTF-8", "{\"maximized\": \"\xff\"}", json::object()},
      {"object with an unknown member", kept.dump(), kept},
      {"object among blank lines", "\n\n  {\"maximized\": false}\n", {{"maximized", false}}},
      {"128 levels of nesting", nested(127), json::parse(nested(127))},
      {"129 levels of nesting", nested(128), json::object()},
  };
  const json size = {{"width", 800}, {"height", 600}};
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir tmp;
    const fs::path file = tmp.path() / "app_data.json";
    if (c.content) write_text(file, *c.content);

    const auto store = vessa::Store::open(file, kNever);
    for (const auto& [key, value] : c.loaded.items()) EXPECT_EQ(store->get(key), value) << key;
    if (!c.loaded.contains("maximized")) {
      EXPECT_EQ(store->get("maximized"), std::nullopt);
    }
    EXPECT_EQ(store->get("window_size"), std::nullopt);

    // The next write holds what was loaded plus what was set; a bad file is
    // replaced.
    store->set("window_size", size);
    const auto saved = store->save();
    ASSERT_TRUE(saved.ok()) << saved.error();
    json expected = c.loaded;
    expected["window_size"] = size;
    EXPECT_EQ(read_json(file), expected);
  }
}

TEST(Store, ABurstOfSetsGivesOneWriteOfTheLastValueAfterTheDelay) {
  constexpr auto kDelay = 100ms;  // the default
  const TempDir tmp;
  const fs::path file = tmp.path() / "app_data.json";
  const auto store = vessa::Store::open(file);

  // A write may only happen once kDelay has passed since a set, so the
  // check after the burst means something only if the thread was never held
  // up that long between one set and the end of the next.
  auto longest_span = Clock::duration::zero();
  Clock::time_point last_start;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    store->set("window_position", {{"x", 100 + i}, {"y", 200 + i}});
    if (i > 0) longest_span = std::max(longest_span, Clock::now() - last_start);
    last_start = start;
    std::this_thread::sleep_for(2ms);
  }
  const std::size_t writes_after_burst = store->writes();
  const bool file_after_burst = fs::exists(file);
  longest_span = std::max(longest_span, Clock::now() - last_start);

  ASSERT_TRUE(wait_until([&] { return store->writes() >= 1; })) << "no write at all";
  const auto first_write_seen = Clock::now();
  // Holds on any machine: a write before the delay is wrong however slow
  // the test runs.
  EXPECT_GE(first_write_seen - last_start, kDelay);
  EXPECT_EQ(read_json(file), json({{"window_position", {{"x", 119}, {"y", 219}}}}));

  if (longest_span >= kDelay) {
    GTEST_SKIP() << "the burst was interrupted for "
                 << std::chrono::duration_cast<std::chrono::milliseconds>(longest_span).count()
                 << " ms, so an earlier write would have been correct";
  }
  EXPECT_EQ(writes_after_burst, 0u);
  EXPECT_FALSE(file_after_burst);
  // A burst split into several writes would show a second one by now.
  std::this_thread::sleep_for(3 * kDelay);
  EXPECT_EQ(store->writes(), 1u);
}

TEST(Store, ReleasingTheStoreWritesAPendingChangeAtOnce) {
  const TempDir tmp;
  const fs::path file = tmp.path() / "app_data.json";
  write_text(file, R"({"note": "from an earlier run"})");
  {
    const auto store = vessa::Store::open(file, kNever);
    store->set("maximized", true);
    // Waiting out the hour-long delay would run into the test's time-out.
  }
  EXPECT_EQ(read_json(file), json({{"note", "from an earlier run"}, {"maximized", true}}));
}

TEST(Store, ReleasingTheStoreWritesNothingWhenNothingIsPending) {
  const TempDir tmp;
  const fs::path file = tmp.path() / "app_data.json";
  {
    const auto store = vessa::Store::open(file, kNever);
    EXPECT_EQ(store->get("maximized"), std::nullopt);
  }
  EXPECT_FALSE(fs::exists(file)) << "written though nothing was set";

  {
    const auto store = vessa::Store::open(file, kNever);
    store->set("maximized", true);
    const auto saved = store->save();
    ASSERT_TRUE(saved.ok()) << saved.error();
    // Gone before the release: it would come back if the change set before
    // the save were still counted as pending.
    fs::remove(file);
  }
  EXPECT_FALSE(fs::exists(file)) << "the save left its change pending";
}

struct WriteFailureCase {
  const char* name;
  // Prepares the directory and gives the store's file and the exact error.
  std::function<std::pair<fs::path, std::string>(const fs::path& dir)> prepare;
};

TEST(Store, AFailedWriteReportsTheSystemErrorAndLeavesNoTemporaryFile) {
  const WriteFailureCase cases[] = {
      {"a parent directory is a regular file",
       [](const fs::path& dir) {
         write_text(dir / "blocker", "");
         return std::pair(dir / "blocker" / "sub" / "app_data.json",
                          "cannot create directory " + (dir / "blocker" / "sub").string() +
                              ": Not a directory (os error 20)");
       }},
      {"the file's name is taken by a directory (which cannot be read either)",
       [](const fs::path& dir) {
         fs::create_directories(dir / "app_data.json" / "inside");
         return std::pair(dir / "app_data.json", "cannot replace " +
                                                     (dir / "app_data.json").string() +
                                                     ": Is a directory (os error 21)");
       }},
      {"the file name is too long for the file system",
       [](const fs::path& dir) {
         return std::pair(dir / std::string(300, 'n'), "cannot create a temporary file in " +
                                                           dir.string() +
                                                           ": File name too long (os error 36)");
       }},
  };
  for (const WriteFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir tmp;
    const auto [file, expected_error] = c.prepare(tmp.path());
    const auto before = names_in(tmp.path());
    {
      const auto store = vessa::Store::open(file, kNever);
      EXPECT_EQ(store->get("maximized"), std::nullopt);
      store->set("maximized", true);
      const auto saved = store->save();
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error(), expected_error);
      EXPECT_EQ(store->writes(), 0u);
      EXPECT_EQ(store->get("maximized"), json(true)) << "the failure lost the change";
      // Released with a change pending: the write fails again, quietly.
      store->set("fullscreen", false);
    }
    EXPECT_EQ(names_in(tmp.path()), before);
    if (std::error_code ignored; fs::is_directory(file, ignored)) {
      EXPECT_EQ(names_in(file), std::set<std::string>{"inside"});
    }
  }
}

TEST(Store, AReaderAlwaysFindsACompleteObjectWhileTheFileIsRewritten) {
  const TempDir tmp;
  const fs::path file = tmp.path() / "app_data.json";
  const auto store = vessa::Store::open(file, kNever);
  store->set("sequence", 0);
  ASSERT_TRUE(store->save().ok());

  std::atomic<bool> done = false;
  std::atomic<int> reads = 0;
  std::atomic<int> bad_reads = 0;
  std::string first_bad;  // written by the reader only, read after join
  std::thread reader([&] {
    while (!done) {
      const auto text = read_text(file);
      const json parsed =
          text ? json::parse(*text, nullptr, false) : json(json::value_t::discarded);
      if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("sequence")) {
        if (bad_reads++ == 0) first_bad = text ? text->substr(0, 200) : "(no file)";
      }
      ++reads;
    }
  });
  const bool reader_started = wait_until([&] { return reads > 0; });

  constexpr int kCycles = 200;
  for (int i = 1; i <= kCycles && reader_started; ++i) {
    // Sizes that change from one write to the next, up to several pages,
    // so that a file rewritten in place would be caught half-way.
    store->set("payload", std::string(static_cast<std::size_t>(i * 7919 % 65536), 'p'));
    store->set("sequence", i);
    // No ASSERT here: returning with the reader still running would abort.
    if (const auto saved = store->save(); !saved.ok()) {
      ADD_FAILURE() << saved.error();
      break;
    }
  }
  done = true;
  reader.join();

  ASSERT_TRUE(reader_started);
  EXPECT_EQ(bad_reads.load(), 0) << "of " << reads.load() << " reads; first: " << first_bad;
  EXPECT_EQ(read_json(file).value("sequence", -1), kCycles);
  EXPECT_EQ(store->writes(), static_cast<std::size_t>(kCycles + 1));
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"app_data.json"});
}

TEST(Store, SetsFromManyThreadsAllReachTheFile) {
  constexpr int kThreads = 8;
  constexpr int kSetsEach = 300;
  const TempDir tmp;
  const fs::path file = tmp.path() / "app_data.json";
  // A short delay keeps delayed writes running in between the sets.
  const auto store = vessa::Store::open(file, 1ms);
  std::atomic<int> problems = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "thread " + std::to_string(t);
      for (int i = 0; i < kSetsEach; ++i) {
        store->set(own, i);
        store->set("shared", {{"thread", t}, {"set", i}});
        if (const auto seen = store->get(own); seen != json(i)) ++problems;
        if (i % 100 == 0 && !store->save().ok()) ++problems;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(problems.load(), 0);

  const auto saved = store->save();
  ASSERT_TRUE(saved.ok()) << saved.error();
  const json written = read_json(file);
  ASSERT_TRUE(written.is_object()) << read_text(file).value_or("(no file)");
  EXPECT_EQ(written.size(), static_cast<std::size_t>(kThreads + 1));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(written.value("thread " + std::to_string(t), -1), kSetsEach - 1) << "thread " << t;
  }
  // Whichever thread set it last, that was its own last set.
  const json shared = written.value("shared", json());
  EXPECT_EQ(shared.value("set", -1), kSetsEach - 1) << shared;
  EXPECT_EQ(store->get("shared"), shared);
}

}  // namespace

namespace {

TEST(Store, OpeningRemovesTemporaryFilesOfInterruptedWritesOnly) {
  const TempDir tmp;
  const fs::path file = tmp.path() / "app_data.json";
  const auto write = [](const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  write(file, R"({"kept": true})");
  write(tmp.path() / ".app_data.json.a1B2c3", R"({"half": )");
  write(tmp.path() / ".app_data.json.longer-suffix", "other");
  write(tmp.path() / ".other.json.a1B2c3", "other");
  const auto store = vessa::Store::open(file);
  EXPECT_EQ(store->get("kept"), nlohmann::json(true));
  EXPECT_FALSE(fs::exists(tmp.path() / ".app_data.json.a1B2c3"));
  EXPECT_TRUE(fs::exists(tmp.path() / ".app_data.json.longer-suffix"));
  EXPECT_TRUE(fs::exists(tmp.path() / ".other.json.a1B2c3"));
}

}  // namespace
