// Which addresses may be loaded for whom: the rule every web-view load of
// the shell passes through.
#include "vessa/load_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vessa::permit_load;
using vessa::Requester;

struct Case {
  const char* address;
  // What a remote page's load becomes: the address loaded, or the refusal.
  const char* remote;
  bool remote_allowed;
};

// A local requester may load every one of these, as normalised.
const Case kCases[] = {
    {"https://app.example.com/x?y#z", "https://app.example.com/x?y#z", true},
    {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/", true},
    {"HTTPS://Example.com/", "HTTPS://Example.com/", true},
    {"about:blank", "about:blank", true},
    {"  https://a.example/\n", "https://a.example/", true},
    // The application address and the shell's own schemes, however written.
    {"vessa://localhost/", "remote pages may not open vessa: addresses", false},
    {"vessa://localhost", "remote pages may not open vessa: addresses", false},
    {"VESSA://LOCALHOST/index.html", "remote pages may not open vessa: addresses", false},
    {"vessa://elsewhere/", "remote pages may not open vessa: addresses", false},
    {"ves\tsa://localhost/", "remote pages may not open vessa: addresses", false},
    {"\x01 vessa://localhost/", "remote pages may not open vessa: addresses", false},
    {"asset://localhost/%2Ftmp%2Fx.html", "remote pages may not open asset: addresses", false},
    {"Asset://localhost/%2Ftmp%2Fx.html", "remote pages may not open asset: addresses", false},
    {"vessa-ipc://localhost/run_command", "remote pages may not open vessa-ipc: addresses", false},
    // Text without a scheme is a page of the application.
    {"index.html", "remote pages may not open vessa: addresses", false},
    {"/x", "remote pages may not open vessa: addresses", false},
    {"", "remote pages may not open vessa: addresses", false},
    {"//evil.example/", "remote pages may not open vessa: addresses", false},
    // A `file:` page may navigate into the local schemes, so it is local-only.
    {"file:///tmp/x.html", "remote pages may not open file: addresses", false},
    {"FILE:/tmp/x.html", "remote pages may not open file: addresses", false},
    // Anything else a remote page could use to get around the rule.
    {"about:srcdoc", "remote pages may not open about: addresses", false},
    {"data:text/html,<script>1</script>", "remote pages may not open data: addresses", false},
    {"blob:https://a.example/1", "remote pages may not open blob: addresses", false},
    {"view-source:vessa://localhost/", "remote pages may not open view-source: addresses", false},
    {"javascript:alert(1)", "remote pages may not open javascript: addresses", false},
};

TEST(LoadRule, RemotePagesLoadOnlyWebPages) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    auto remote = permit_load(c.address, Requester::page(false));
    ASSERT_EQ(remote.ok(), c.remote_allowed);
    EXPECT_EQ(remote.ok() ? *remote : remote.error(), c.remote);
  }
}

TEST(LoadRule, LocalRequestersLoadEverything) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    for (Requester by : {Requester::program(), Requester::page(true)}) {
      auto loaded = permit_load(c.address, by);
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      EXPECT_EQ(*loaded, vessa::normalize_address(c.address));
    }
  }
  EXPECT_EQ(vessa::normalize_address("index.html"), "vessa://localhost/index.html");
  EXPECT_EQ(vessa::normalize_address("/a b"), "vessa://localhost/a b");
  EXPECT_EQ(vessa::normalize_address("\t asset://localhost/x \r\n"), "asset://localhost/x");
}

// Code run for a remote page's call is that page's, whatever it claims.
TEST(LoadRule, ARemoteCallInProgressOverridesTheRequesterNamed) {
  {
    vessa::CallerScope remote_call(false);
    EXPECT_TRUE(vessa::CallerScope::serving_remote_call());
    {
      vessa::CallerScope nested_local_call(true);
      EXPECT_EQ(permit_load("vessa://localhost/", Requester::program()).error(),
                "remote pages may not open vessa: addresses");
    }
    EXPECT_EQ(permit_load("file:///etc/passwd", Requester::page(true)).error(),
              "remote pages may not open file: addresses");
    EXPECT_TRUE(permit_load("https://a.example/", Requester::program()).ok());
  }
  EXPECT_FALSE(vessa::CallerScope::serving_remote_call());
  {
    vessa::CallerScope local_call(true);
    EXPECT_TRUE(permit_load("vessa://localhost/", Requester::program()).ok());
  }
}

TEST(LoadRule, LocalAddresses) {
  for (const char* local : {"vessa://localhost/", "asset://localhost/x", "vessa-ipc://localhost/",
                            "index.html", " VESSA://localhost"}) {
    EXPECT_TRUE(vessa::is_local_address(local)) << local;
  }
  for (const char* other : {"https://localhost/", "file:///x", "about:blank", "data:,x",
                            "http://vessa/", "https://vessa.localhost/"}) {
    EXPECT_FALSE(vessa::is_local_address(other)) << other;
  }
}

}  // namespace
