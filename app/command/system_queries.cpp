/*
 * Answers small questions about the running process and machine: an environment variable's value,
 * the directory holding the executable, and a loopback TCP port the kernel picks. Failures come
 * back as vessa::Result messages, with the system's error text wherever a system call failed.
 * quote_bytes renders bytes that are not UTF-8, so get_env_var can show such a value inside its
 * message.
 */
#include "command/system_queries.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vessa/fd.h>
#include <vessa/os_error.h>
#include <vessa/utf8.h>

#include <cstdio>
#include <vector>

namespace morvane::command {

namespace {

using vessa::os_error_text;

void append_escaped(std::string& text, char32_t c, std::string_view encoded) {
  switch (c) {
    case U'\0':
      text += "\\0";
      return;
    case U'\t':
      text += "\\t";
      return;
    case U'\r':
      text += "\\r";
      return;
    case U'\n':
      text += "\\n";
      return;
    case U'\\':
      text += "\\\\";
      return;
    case U'"':
      text += "\\\"";
      return;
    case U'\'':
      text += "\\'";
      return;
    default:
      break;
  }
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
    text += escape;
    return;
  }
  text += encoded;
}

}  // namespace

std::string quote_bytes(std::string_view bytes) {
  std::string text = "\"";
  while (!bytes.empty()) {
    const vessa::Utf8Step step = vessa::next_utf8_step(bytes);
    if (step.valid) {
      append_escaped(text, step.code_point, bytes.substr(0, step.length));
    } else {
      // An invalid step shows each of its bytes in upper-case hex, e.g. a lone 0xFF byte gives
      // \xFF.
      for (std::size_t i = 0; i < step.length; ++i) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(bytes[i]));
        text += escape;
      }
    }
    bytes.remove_prefix(step.length);
  }
  text += '"';
  return text;
}

vessa::Result<std::string> get_env_var(const std::string& name) {
  // getenv would read a name cut at a NUL as a different variable.
  const char* value =
      name.empty() || name.find('\0') != std::string::npos ? nullptr : ::getenv(name.c_str());
  if (value == nullptr) return vessa::fail("environment variable not found");
  std::string bytes = value;
  if (!vessa::is_utf8(bytes)) {
    return vessa::fail("environment variable was not valid unicode: " + quote_bytes(bytes));
  }
  return bytes;
}

vessa::Result<std::string> get_exe_dir() {
  std::vector<char> buffer(256);
  std::string path;
  for (;;) {
    // readlink adds no NUL and does not say whether it truncated, so a length equal to the buffer
    // size means a retry with double the room: 256, then 512, and so on.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      return vessa::fail("cannot read the executable's path from /proc/self/exe: " +
                         os_error_text(errno));
    }
    // A result that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      path.assign(buffer.data(), static_cast<std::size_t>(length));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }

  if (!vessa::is_utf8(path)) return vessa::fail("the executable's path is not valid UTF-8");
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are dropped before the parent is taken, e.g. "/opt/app/bin/tool" gives
  // "/opt/app/bin". A file right under the root, "/tool", leaves an empty directory that becomes
  // "/".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || path == "/") {
    return vessa::fail("the executable's path " + path + " has no parent directory");
  }
  // Slashes doubled before the name are trimmed as well, so "/opt//tool" gives "/opt".
  std::string directory = path.substr(0, slash);
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (directory.empty()) directory = "/";
  return directory;
}

vessa::Result<std::uint16_t> find_port() {
  const vessa::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return vessa::fail("cannot create a TCP socket: " + os_error_text(errno));

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port at bind. getsockname then reads which port it chose,
  // converted from network byte order.
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return vessa::fail("cannot bind a TCP socket to 127.0.0.1:0: " + os_error_text(errno));
  }
  if (::listen(socket.get(), SOMAXCONN) != 0) {
    return vessa::fail("cannot listen on 127.0.0.1: " + os_error_text(errno));
  }

  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    return vessa::fail("cannot read the socket's bound address: " + os_error_text(errno));
  }
  const std::uint16_t port = ntohs(bound.sin_port);
  if (port == 0) return vessa::fail("the system assigned no port to the socket");
  return port;
}

}  // namespace morvane::command
