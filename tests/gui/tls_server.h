// A real TLS web server on loopback for pages that must come over https:
// OpenSSL's own s_server serving a directory, with a throw-away
// self-signed certificate made for 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace harness {

class TlsServer {
 public:
  // Port 0 picks a free one; 443 gives pages the default https origin.
  explicit TlsServer(int port = 0);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  void serve(const std::string& name, const std::string& content);
  std::string url(const std::string& name) const;
  const std::filesystem::path& certificate() const { return certificate_; }
  bool ready() const { return pid_ > 0; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path certificate_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace harness
