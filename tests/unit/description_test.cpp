#include "description/description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "description/embedded_assets.h"

#ifndef MORVANE_FRONTEND_DIR
#error "MORVANE_FRONTEND_DIR must name the front-end source directory"
#endif
#ifndef MORVANE_ICON_FILE
#error "MORVANE_ICON_FILE must name the raw 32x32 RGBA icon"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string text_of(const std::optional<Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The tag that contains `needle`, from its "<" to its ">".
std::string tag_containing(const std::string& html, const std::string& needle) {
  const auto at = html.find(needle);
  if (at == std::string::npos) return {};
  const auto open = html.rfind('<', at);
  const auto close = html.find('>', at);
  if (open == std::string::npos || close == std::string::npos) return {};
  return html.substr(open, close - open + 1);
}

class DescriptionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    description_ = new vessa::AppDescription(morvane::description::build_description());
  }
  static void TearDownTestSuite() {
    delete description_;
    description_ = nullptr;
  }
  static const vessa::AppDescription& description() { return *description_; }

 private:
  static vessa::AppDescription* description_;
};

vessa::AppDescription* DescriptionTest::description_ = nullptr;

TEST_F(DescriptionTest, IndexPageLoadsTheScriptAsAModuleAndTheStyleSheet) {
  ASSERT_NE(description().assets, nullptr);
  const std::string html = text_of(description().assets->get("/index.html"));
  ASSERT_FALSE(html.empty());
  EXPECT_NE(html.find("<title>Quillon App</title>"), std::string::npos);

  const std::string script = tag_containing(html, "src=\"/main.js\"");
  ASSERT_TRUE(script.starts_with("<script")) << script;
  EXPECT_NE(script.find("type=\"module\""), std::string::npos) << script;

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
    for (const std::string& key : {name, "/" + name}) {
      SCOPED_TRACE(key);
      const auto served = description().assets->get(key);
      ASSERT_TRUE(served.has_value());
      EXPECT_TRUE(*served == source);
    }
  }
}

TEST_F(DescriptionTest, FilesThatWereNotEmbeddedGiveNothing) {
  for (const char* key : {"/favicon.ico", "favicon.ico", "/", "", "/index", "/src/main.js"}) {
    SCOPED_TRACE(std::string("key: \"") + key + "\"");
    EXPECT_FALSE(description().assets->get(key).has_value());
  }
}

TEST(EmbeddedAssetTable, IsSortedAndEveryEntryDecompresses) {
  const auto table = morvane::description::embedded_asset_table();
  ASSERT_FALSE(table.empty());
  // Look-ups search the table by halves; an unsorted or duplicated key would
  // hide entries.
  for (std::size_t i = 1; i < table.size(); ++i) {
    SCOPED_TRACE(std::string(table[i - 1].key) + " before " + std::string(table[i].key));
    EXPECT_LT(table[i - 1].key, table[i].key);
  }
  for (const vessa::CompressedAsset& asset : table) {
    SCOPED_TRACE(std::string(asset.key));
    EXPECT_TRUE(asset.key.starts_with('/'));
    EXPECT_TRUE(vessa::brotli_decompress(asset.brotli).has_value());
  }
}

TEST_F(DescriptionTest, DefaultIconIsTheShippedThirtyTwoPixelImage) {
  const vessa::Icon& icon = description().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  ASSERT_EQ(icon.rgba.size(), std::size_t{icon.width} * icon.height * 4);

  const Bytes shipped = read_file(MORVANE_ICON_FILE);
  EXPECT_TRUE(std::ranges::equal(icon.rgba, shipped));

  int opaque = 0;
  int transparent = 0;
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

  const vessa::SemanticVersion& version = description().package.version;
  EXPECT_EQ(version.major, 1u);
  EXPECT_EQ(version.minor, 0u);
  EXPECT_EQ(version.patch, 7u);
  EXPECT_EQ(version.pre_release, "");
  EXPECT_EQ(version.build_metadata, "");
  EXPECT_EQ(description().package.name, "Morvane");
}

TEST_F(DescriptionTest, ShellCreatesNoWindowAndOffersNoGlobalApiObject) {
  const vessa::AppConfig& config = description().config;
  EXPECT_TRUE(config.windows.empty());
  EXPECT_FALSE(config.global_api_object);
}

TEST_F(DescriptionTest, AssetScopeAllowsEveryFileIncludingHiddenOnes) {
  const vessa::AssetScope& scope = description().config.security.asset_protocol_scope;
  EXPECT_EQ(scope.allow, std::vector<std::string>{"**/*"});
  EXPECT_TRUE(scope.deny.empty());
  EXPECT_FALSE(scope.require_literal_leading_dot);
}

}  // namespace
