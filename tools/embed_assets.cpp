// Build-time helper that turns the front-end files and the window icon into a C++ source file.
//
//   embed_assets <output.cpp> <namespace> <root-dir> <file>... --icon <icon-32.rgba>
//
// Every file is Brotli-compressed once here, at build time, so the program only ever carries the
// compressed bytes and decompresses an asset when it is requested. The generated source defines,
// inside <namespace>:
//
//   std::span<const vessa::CompressedAsset> embedded_asset_table();  // sorted by key
//   std::span<const unsigned char, 4096> default_icon_rgba();
//
// A key is "/" followed by the file's path below <root-dir> with "/" separators, which is the
// form the asset provider looks keys up in. Keeping the table sorted lets the provider use a
// binary search without building any structure at start-up.

#include <brotli/encode.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kIconBytes = 32 * 32 * 4;

// The highest settings the format offers: the cost is paid once per build, the benefit in every
// binary. A 4 MiB window is far larger than any asset and only bounds encoder memory.
constexpr int kQuality = 11;
constexpr int kWindowBits = 22;

struct Asset {
  std::string key;
  fs::path source;
  std::vector<unsigned char> compressed;
};

class Failure {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

std::vector<unsigned char> read_file(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw Failure("cannot open '" + path.string() + "': " + std::strerror(errno));
  }
  std::vector<unsigned char> bytes;
  unsigned char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  // fread gives no reason of its own; errno still holds the one from the failing read, which
  // matters for the common mistake of naming a directory.
  const int read_errno = errno;
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    throw Failure("cannot read '" + path.string() + "': " + std::strerror(read_errno));
  }
  return bytes;
}

// Text mode only tunes the encoder's context modelling for UTF-8; the output stays a plain
// Brotli stream either way, so a wrong guess costs a few bytes, never correctness.
BrotliEncoderMode mode_for(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".html" || ext == ".js" || ext == ".css") return BROTLI_MODE_TEXT;
  return BROTLI_MODE_GENERIC;
}

std::vector<unsigned char> compress(const std::vector<unsigned char>& input, BrotliEncoderMode mode,
                                    const fs::path& source) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) throw Failure("'" + source.string() + "' is too large to compress");
  std::vector<unsigned char> output(size);
  if (BrotliEncoderCompress(kQuality, kWindowBits, mode, input.size(), input.data(), &size,
                            output.data()) == BROTLI_FALSE) {
    throw Failure("Brotli compression of '" + source.string() + "' failed");
  }
  output.resize(size);
  return output;
}

std::string key_for(const fs::path& root, const fs::path& file) {
  // Purely lexical on purpose: a file that is a symbolic link to somewhere else is still keyed by
  // where it sits below the root.
  const fs::path relative = file.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") {
    throw Failure("'" + file.string() + "' is not inside the root directory '" + root.string() +
                  "'");
  }
  return "/" + relative.generic_string();
}

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  const auto alpha = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (!alpha(text.front())) return false;
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// Accepts "a" or "a::b::c"; anything else would produce a source file that does not compile, and
// that error is easier to understand here.
bool is_namespace(std::string_view text) {
  while (true) {
    const std::size_t sep = text.find("::");
    if (!is_identifier(text.substr(0, sep))) return false;
    if (sep == std::string_view::npos) return true;
    text.remove_prefix(sep + 2);
  }
}

// Octal escapes are always written with three digits so that a following digit can never be
// read as part of the escape.
std::string string_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || byte < 0x20 || byte >= 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::vector<unsigned char>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << "0x" << kHex[bytes[i] >> 4] << kHex[bytes[i] & 15]
        << ',';
  }
  out << '\n';
}

std::string generate(std::string_view ns, const std::vector<Asset>& assets,
                     const std::vector<unsigned char>& icon) {
  std::ostringstream out;
  out << "// Generated at build time by embed_assets. Do not edit: changes are overwritten.\n"
         "#include <vessa/assets.h>\n\n"
         "#include <array>\n#include <span>\n#include <string_view>\n\n"
         "namespace "
      << ns
      << " {\n\n"
         "std::span<const vessa::CompressedAsset> embedded_asset_table();\n"
         "std::span<const unsigned char, 4096> default_icon_rgba();\n\n";

  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].key << ": " << assets[i].compressed.size() << " bytes compressed\n"
        << "static constexpr unsigned char kAsset" << i << "[" << assets[i].compressed.size()
        << "] = {";
    write_bytes(out, assets[i].compressed);
    out << "};\n\n";
  }

  out << "static constexpr std::array<vessa::CompressedAsset, " << assets.size()
      << "> kAssetTable{{\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "    {std::string_view{" << string_literal(assets[i].key) << ", " << assets[i].key.size()
        << "}, std::span<const unsigned char>{kAsset" << i << "}},\n";
  }
  out << "}};\n\n";

  out << "static constexpr unsigned char kDefaultIconRgba[" << kIconBytes << "] = {";
  write_bytes(out, icon);
  out << "};\n\n";

  out << "std::span<const vessa::CompressedAsset> embedded_asset_table() { return kAssetTable; "
         "}\n\n"
         "std::span<const unsigned char, 4096> default_icon_rgba() {\n"
         "  return std::span<const unsigned char, 4096>{kDefaultIconRgba};\n"
         "}\n\n"
         "}  // namespace "
      << ns << '\n';
  return out.str();
}

// Written next to the target and renamed over it, so an interrupted run never leaves a truncated
// source that the build tool would take as up to date.
void write_output(const fs::path& path, const std::string& text) {
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    if (!file) throw Failure("cannot create '" + temp.string() + "'");
    file << text;
    file.close();
    if (!file) throw Failure("cannot write '" + temp.string() + "'");
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw Failure("cannot replace '" + path.string() + "'");
  }
}

struct Arguments {
  fs::path output;
  std::string ns;
  fs::path root;
  std::vector<fs::path> files;
  fs::path icon;
};

std::optional<Arguments> parse(int argc, char** argv) {
  if (argc < 4) return std::nullopt;
  Arguments args{argv[1], argv[2], argv[3], {}, {}};
  bool have_icon = false;
  for (int i = 4; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--icon") {
      if (have_icon || i + 1 >= argc) return std::nullopt;
      args.icon = argv[++i];
      have_icon = true;
    } else {
      args.files.emplace_back(arg);
    }
  }
  if (!have_icon) return std::nullopt;
  return args;
}

int run(const Arguments& args) {
  if (!is_namespace(args.ns)) {
    throw Failure("'" + args.ns + "' is not a valid C++ namespace name");
  }

  const fs::path root = fs::absolute(args.root).lexically_normal();
  std::vector<Asset> assets;
  for (const fs::path& file : args.files) {
    const fs::path source = fs::absolute(file).lexically_normal();
    Asset asset{key_for(root, source), source, {}};
    asset.compressed = compress(read_file(source), mode_for(source), source);
    assets.push_back(std::move(asset));
  }

  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });
  const auto duplicate = std::adjacent_find(
      assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key == b.key; });
  if (duplicate != assets.end()) throw Failure("the key '" + duplicate->key + "' is given twice");

  const std::vector<unsigned char> icon = read_file(args.icon);
  if (icon.size() != kIconBytes) {
    throw Failure("icon '" + args.icon.string() + "' is " + std::to_string(icon.size()) +
                  " bytes; a 32x32 RGBA image must be exactly " + std::to_string(kIconBytes) +
                  " bytes");
  }

  write_output(args.output, generate(args.ns, assets, icon));
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Arguments> args = parse(argc, argv);
  if (!args) {
    std::cerr << "usage: embed_assets <output.cpp> <namespace> <root-dir> <file>... --icon "
                 "<icon-32.rgba>\n";
    return EXIT_FAILURE;
  }
  try {
    return run(*args);
  } catch (const Failure& failure) {
    std::cerr << "embed_assets: " << failure.message() << '\n';
  } catch (const std::exception& error) {
    std::cerr << "embed_assets: " << error.what() << '\n';
  }
  return EXIT_FAILURE;
}
