/*
 * Runs OpenSSL's s_server as a child process over a fresh temporary directory. The constructor
 * makes a self-signed key and certificate there with the openssl command, starts s_server inside
 * the www subdirectory, and polls the port until it accepts connections. serve writes files into
 * www, which s_server's -WWW mode serves by name, and url builds the matching https address. pid_
 * stays -1 if certificate generation, spawning or the wait fails, so ready() is false; the
 * destructor stops any child and deletes the directory.
 */
#include "tls_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "support/http_server.h"

extern char** environ;

namespace harness {

namespace {

// Tells whether a TCP connect to the loopback port succeeds right now, which is how the
// constructor knows s_server is listening.
bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

TlsServer::TlsServer(int port) {
  char pattern[] = "/tmp/morvane-tls-XXXXXX";
  dir_ = mkdtemp(pattern);
  certificate_ = dir_ / "cert.pem";
  const std::string make_certificate =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      (dir_ / "key.pem").string() + "' -out '" + certificate_.string() + "' >/dev/null 2>&1";
  // Returning here leaves pid_ at -1, so ready() is false and the destructor only removes the
  // directory.
  if (std::system(make_certificate.c_str()) != 0) return;
  std::filesystem::create_directory(dir_ / "www");
  port_ = port != 0 ? port : testsupport::unused_loopback_port();
  std::vector<std::string> args = {"openssl", "s_server",
                                   "-quiet",  "-WWW",
                                   "-accept", "127.0.0.1:" + std::to_string(port_),
                                   "-cert",   certificate_.string(),
                                   "-key",    (dir_ / "key.pem").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // s_server serves files relative to its working directory.
  posix_spawn_file_actions_addchdir_np(&actions, (dir_ / "www").c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Waits at most 100 × 50 ms, about five seconds, for the port to start accepting.
  for (int i = 0; i < 100 && pid_ > 0 && !accepts(port_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A server that never became reachable is killed and reaped so ready() reports false.
  if (pid_ > 0 && !accepts(port_)) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

TlsServer::~TlsServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::filesystem::remove_all(dir_);
}

void TlsServer::serve(const std::string& name, const std::string& content) {
  std::ofstream(dir_ / "www" / name) << content;
}

std::string TlsServer::url(const std::string& name) const {
  // 443 is the https default, so it is left out and the origin matches a port-less one.
  if (port_ == 443) return "https://127.0.0.1/" + name;
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

}  // namespace harness
