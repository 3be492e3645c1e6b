/*
 * Checks the application description that the build assembles: the front-end files served from its
 * embedded asset store, the default window icon, the identity and version, the security settings,
 * and the main window's configuration. A suite fixture builds one description in SetUpTestSuite
 * and deletes it in TearDownTestSuite, so every TEST_F case reads that same instance through a
 * const reference. Free-standing tests check the raw embedded asset table, the exact refusal
 * messages of check_app_config, and the JSON form of the main window against its typed value. File
 * paths and the site host come from compile-time macros, and the build stops early if any of them
 * is undefined.
 */
#include "description/description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "description/embedded_assets.h"
#include "description/policy.h"
#include "utils/window_description.h"

#ifndef MORVANE_FRONTEND_DIR
#error "MORVANE_FRONTEND_DIR must name the front-end source directory"
#endif
#ifndef MORVANE_SITE_HOST
#error "MORVANE_SITE_HOST must name the wrapped site's host"
#endif
#ifndef MORVANE_ICON_FILE
#error "MORVANE_ICON_FILE must name the raw 32x32 RGBA icon"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A failed open only records a non-fatal failure and returns an empty vector, which the callers
  // then reject with ASSERT_FALSE(empty).
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string text_of(const std::optional<Bytes>& bytes) {
  // An absent asset becomes the empty string, so callers test for emptiness rather than for
  // presence.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The tag that contains `needle`, from its "<" to its ">".
std::string tag_containing(const std::string& html, const std::string& needle) {
  const auto at = html.find(needle);
  if (at == std::string::npos) return {};
  // Searching back from the needle finds the nearest '<' before it. For `<script type="module"
  // src="/main.js">` with the needle `src="/main.js"`, open is the '<' of "<script" and close is
  // the '>' right after the needle, which yields the whole tag.
  const auto open = html.rfind('<', at);
  const auto close = html.find('>', at);
  // If either bracket is missing there is no enclosing tag, and the empty result then fails the
  // callers' starts_with checks.
  if (open == std::string::npos || close == std::string::npos) return {};
  return html.substr(open, close - open + 1);
}

// The tests only read the description, so a single instance built before the first case serves
// every case in the suite.
class DescriptionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The instance is held through a static raw pointer so that it outlives each test object;
    // TearDownTestSuite pairs this with the delete.
    description_ = new vessa::AppDescription(morvane::description::build_description());
  }
  static void TearDownTestSuite() {
    delete description_;
    description_ = nullptr;
  }
  // Dereferences without a check, so it is valid only between SetUpTestSuite and
  // TearDownTestSuite.
  static const vessa::AppDescription& description() { return *description_; }

 private:
  static vessa::AppDescription* description_;
};

vessa::AppDescription* DescriptionTest::description_ = nullptr;

TEST_F(DescriptionTest, IndexPageLoadsTheScriptAsAModuleAndTheStyleSheet) {
  // The assets pointer is checked only here; the other cases dereference it directly.
  ASSERT_NE(description().assets, nullptr);
  const std::string html = text_of(description().assets->get("/index.html"));
  ASSERT_FALSE(html.empty());
  EXPECT_NE(html.find("<title>Quillon App</title>"), std::string::npos);

  // The script tag must load /main.js by an absolute path and as a module; a plain script tag
  // fails the type check below.
  const std::string script = tag_containing(html, "src=\"/main.js\"");
  ASSERT_TRUE(script.starts_with("<script")) << script;
  EXPECT_NE(script.find("type=\"module\""), std::string::npos) << script;

  // The style sheet is referenced by a relative href, unlike the script's absolute src.
  const std::string style = tag_containing(html, "href=\"styles.css\"");
  ASSERT_TRUE(style.starts_with("<link")) << style;
  EXPECT_NE(style.find("rel=\"stylesheet\""), std::string::npos) << style;
}

TEST_F(DescriptionTest, ServesTheFrontEndFilesByteForByte) {
  const std::string names[] = {"index.html", "main.js", "styles.css"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Bytes source = read_file(std::string(MORVANE_FRONTEND_DIR) + "/" + name);
    ASSERT_FALSE(source.empty());
    // Each file must be found both with and without the leading slash, and both keys must return
    // exactly the bytes of the source file.
    for (const std::string& key : {name, "/" + name}) {
      SCOPED_TRACE(key);
      const auto served = description().assets->get(key);
      ASSERT_TRUE(served.has_value());
      EXPECT_TRUE(*served == source);
    }
  }
}

TEST_F(DescriptionTest, FilesThatWereNotEmbeddedGiveNothing) {
  // Look-ups match exact keys only. "/" gives no directory index, "/index" gets no extension
  // guessed, the source-tree prefix is not recognised, and the empty key finds nothing.
  for (const char* key : {"/favicon.ico", "favicon.ico", "/", "", "/index", "/src/main.js"}) {
    SCOPED_TRACE(std::string("key: \"") + key + "\"");
    EXPECT_FALSE(description().assets->get(key).has_value());
  }
}

// Examines the table the assets come from directly, rather than going through the store's look-up.
TEST(EmbeddedAssetTable, IsSortedAndEveryEntryDecompresses) {
  const auto table = morvane::description::embedded_asset_table();
  ASSERT_FALSE(table.empty());
  // Look-ups search the table by halves; an unsorted or duplicated key would
  // hide entries.
  for (std::size_t i = 1; i < table.size(); ++i) {
    SCOPED_TRACE(std::string(table[i - 1].key) + " before " + std::string(table[i].key));
    // A strict less-than rejects disorder and duplicates in a single comparison.
    EXPECT_LT(table[i - 1].key, table[i].key);
  }
  for (const vessa::CompressedAsset& asset : table) {
    SCOPED_TRACE(std::string(asset.key));
    // Every stored key is absolute, and each entry's compressed bytes must decode, so a broken
    // entry fails here rather than when it is first requested.
    EXPECT_TRUE(asset.key.starts_with('/'));
    EXPECT_TRUE(vessa::brotli_decompress(asset.brotli).has_value());
  }
}

TEST_F(DescriptionTest, DefaultIconIsTheShippedThirtyTwoPixelImage) {
  const vessa::Icon& icon = description().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 4096 = 32 × 32 pixels × 4 bytes per pixel; the next line ties the buffer size to the declared
  // dimensions.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  ASSERT_EQ(icon.rgba.size(), std::size_t{icon.width} * icon.height * 4);

  const Bytes shipped = read_file(MORVANE_ICON_FILE);
  EXPECT_TRUE(std::ranges::equal(icon.rgba, shipped));

  int opaque = 0;
  int transparent = 0;
  // Alpha is the fourth byte of each pixel, at offsets 3, 7, 11 and so on. The icon needs at least
  // one fully opaque and one fully transparent pixel, so an icon that is all opaque or all blank
  // fails.
  for (std::size_t alpha = 3; alpha < icon.rgba.size(); alpha += 4) {
    if (icon.rgba[alpha] == 0xff) ++opaque;
    if (icon.rgba[alpha] == 0x00) ++transparent;
  }
  EXPECT_GT(opaque, 0);
  EXPECT_GT(transparent, 0);
}

TEST_F(DescriptionTest, IdentityAndPackageVersion) {
  const vessa::AppConfig& config = description().config;
  EXPECT_EQ(config.product_name, "Morvane");
  EXPECT_EQ(config.version, "1.0.7");
  EXPECT_EQ(config.identifier, "com.quorvex.tessel.desktop");

  // The parsed package version must agree with the config's version string: "1.0.7" splits into
  // major 1, minor 0 and patch 7, with no pre-release or build part.
  const vessa::SemanticVersion& version = description().package.version;
  EXPECT_EQ(version.major, 1u);
  EXPECT_EQ(version.minor, 0u);
  EXPECT_EQ(version.patch, 7u);
  EXPECT_EQ(version.pre_release, "");
  EXPECT_EQ(version.build_metadata, "");
  EXPECT_EQ(description().package.name, "Morvane");
}

TEST_F(DescriptionTest, SecuritySettingsAreTheOnesTheShellCarriesOut) {
  const vessa::AppConfig& config = description().config;
  // Each setting sits at the value that asks the shell for nothing, and check_app_config must
  // accept the resulting config.
  EXPECT_FALSE(config.global_api_object);
  EXPECT_EQ(config.security.csp, std::nullopt);
  EXPECT_FALSE(config.security.freeze_prototype);
  // Every local file may be served, hidden ones included.
  const vessa::AssetScope& scope = config.security.asset_protocol_scope;
  EXPECT_EQ(scope.allow, std::vector<std::string>{"**/*"});
  EXPECT_TRUE(scope.deny.empty());
  EXPECT_FALSE(scope.require_literal_leading_dot);
  // ok() is false when a setting is refused; error() then holds the message, which is streamed
  // into the failure.
  const auto supported = vessa::check_app_config(config);
  EXPECT_TRUE(supported.ok()) << supported.error();
}

TEST(CheckAppConfig, RefusesWhatTheShellWouldNotCarryOut) {
  // Each case changes one setting of a freshly built config and gives the exact message the
  // checker must produce.
  struct RefusedCase {
    std::function<void(vessa::AppConfig&)> change;
    std::string message;
  };
  // This is the shared tail of the four asset-scope messages. Each of those messages also embeds
  // the scope as compact JSON with the members allow, deny and requireLiteralLeadingDot.
  const std::string scope_reason =
      R"(is not supported: the shell serves every local file, so the scope must allow "**/*", deny nothing and let wildcards match a leading ".")";
  const RefusedCase cases[] = {
      {[](auto& c) { c.security.csp = "default-src 'self'"; },
       R"(application configuration: content security policy "default-src 'self'" is not supported: the shell adds no policy to the documents it serves)"},
      {[](auto& c) { c.security.csp = ""; },
       R"(application configuration: content security policy "" is not supported: the shell adds no policy to the documents it serves)"},
      {[](auto& c) { c.security.freeze_prototype = true; },
       "application configuration: freezing Object.prototype is not supported: the shell adds no "
       "script that freezes it"},
      {[](auto& c) { c.security.asset_protocol_scope.allow = {"$HOME/**"}; },
       R"(application configuration: asset scope {"allow":["$HOME/**"],"deny":[],"requireLiteralLeadingDot":false} )" +
           scope_reason},
      {[](auto& c) { c.security.asset_protocol_scope.allow.clear(); },
       R"(application configuration: asset scope {"allow":[],"deny":[],"requireLiteralLeadingDot":false} )" +
           scope_reason},
      {[](auto& c) { c.security.asset_protocol_scope.deny = {"**/.ssh/**"}; },
       R"(application configuration: asset scope {"allow":["**/*"],"deny":["**/.ssh/**"],"requireLiteralLeadingDot":false} )" +
           scope_reason},
      {[](auto& c) { c.security.asset_protocol_scope.require_literal_leading_dot = true; },
       R"(application configuration: asset scope {"allow":["**/*"],"deny":[],"requireLiteralLeadingDot":true} )" +
           scope_reason},
      {[](auto& c) { c.global_api_object = true; },
       "application configuration: a global API object is not supported: pages reach the shell "
       "through the bridge only"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh config for each case keeps one change from masking another; the unchanged config is
    // accepted, as the test above shows.
    vessa::AppConfig config = morvane::description::build_config();
    c.change(config);
    const auto supported = vessa::check_app_config(config);
    ASSERT_FALSE(supported.ok());
    // The message must match exactly, including the quoted offending value. An empty csp is still
    // refused and printed as "", so setting any policy triggers the refusal, whatever its content.
    EXPECT_EQ(supported.error(), c.message);
  }
}

// The main window's description in the JSON form it is written down in:
// compact, 43 members, every setting the shell cannot carry out at the value
// that asks for nothing, and "devtools", which the shell declines.
constexpr std::string_view kMainWindowJson =
    R"({"label":"main","title":"Morvane","url":"https://)" MORVANE_SITE_HOST
    R"(/download/web/index.html","userAgent":"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36",)"
    R"("width":800,"height":600,"theme":null,"resizable":true,"fullscreen":false,"maximized":false,)"
    R"("minWidth":400,"minHeight":300,"maxWidth":1920,"maxHeight":1080,"decorations":true,)"
    R"("transparent":false,"titleBarStyle":"Visible","visible":false,"focus":true,"closable":true,)"
    R"("minimizable":true,"maximizable":true,"alwaysOnTop":false,"alwaysOnBottom":false,)"
    R"("center":false,"shadow":true,"skipTaskbar":false,"tabbingIdentifier":null,"parent":null,)"
    R"("dragDropEnabled":true,"browserExtensionsEnabled":false,"devtools":true,)"
    R"("contentProtected":false,"hiddenTitle":false,"incognito":false,"proxyUrl":null,)"
    R"("useHttpsScheme":false,"zoomHotkeysEnabled":false,"acceptFirstMouse":false,"create":false,)"
    R"("backgroundColor":null,"backgroundThrottling":null,"javascriptDisabled":false})";

TEST(MainWindowConfig, AgreesWithItsJsonForm) {
  // ordered_json keeps members in their written order, so dump() reproduces the text only if the
  // text is already compact and in that order.
  const auto ordered = nlohmann::ordered_json::parse(kMainWindowJson);
  EXPECT_EQ(ordered.size(), 43u);
  EXPECT_EQ(ordered.dump(), kMainWindowJson) << "not in compact form";

  // The typed config parsed from the JSON is compared member by member for readable failures, and
  // then as a whole.
  const auto parsed = vessa::read_window_config(kMainWindowJson);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const vessa::WindowConfig typed = morvane::utils::main_window_config();
// Stringizing the member name labels each failure with the member that differs.
#define SAME(member) EXPECT_EQ(parsed->member, typed.member) << #member
  SAME(label);
  SAME(title);
  SAME(url);
  SAME(user_agent);
  SAME(x);
  SAME(y);
  SAME(width);
  SAME(height);
  SAME(theme);
  SAME(resizable);
  SAME(fullscreen);
  SAME(maximized);
  SAME(min_width);
  SAME(min_height);
  SAME(max_width);
  SAME(max_height);
  SAME(decorations);
  SAME(transparent);
  SAME(visible);
  SAME(focus);
  SAME(closable);
  SAME(minimizable);
  SAME(maximizable);
  SAME(always_on_top);
  SAME(always_on_bottom);
  SAME(center);
  SAME(skip_taskbar);
  SAME(parent);
  SAME(hidden_title);
  SAME(incognito);
  SAME(background_color);
  SAME(javascript_disabled);
#undef SAME
  // The whole-object comparison catches any member that the list above leaves out.
  EXPECT_TRUE(*parsed == typed) << "the settings differ (in a member missing from the list above?)";
  // Guards against both sides being default values, which would let every comparison above pass
  // without testing anything.
  EXPECT_FALSE(*parsed == vessa::WindowConfig{}) << "the description would change nothing";
}

TEST(Description, OwnSiteMayShowNotifications) {
  // The notification permission must name exactly the hosts that own_site_hosts derives from the
  // site host macro, no more and no fewer.
  EXPECT_EQ(morvane::description::build_description().permissions.notification_hosts,
            morvane::description::own_site_hosts(MORVANE_SITE_HOST));
}

}  // namespace
