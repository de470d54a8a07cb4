// The counting stand-in for the server's socket (wire_turns.h).
#include "support/wire_turns.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace enginetest {

namespace {
sockaddr_un addressOf(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The address is zero-filled and only size-1 bytes are copied, so a path that is too long is cut
  // short but still ends in a zero byte.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

// Writes all of `n` bytes; false when the other side is gone.
bool sendAll(int fd, const char* data, ssize_t n) {
  // write may take fewer bytes than asked, so the loop carries on from where the last write
  // stopped.
  while (n > 0) {
    const ssize_t w = write(fd, data, static_cast<std::size_t>(n));
    if (w <= 0) return false;
    data += w;
    n -= w;
  }
  return true;
}
}  // namespace

WireTurns::WireTurns(const std::string& tmp, const std::string& serverDir,
                     const std::string& port) {
  dir_ = tmp + "/wire";
  target_ = serverDir + "/.s.PGSQL." + port;
  mkdir(dir_.c_str(), 0700);
  const sockaddr_un a = addressOf(dir_ + "/.s.PGSQL." + port);
  listen_ = socket(AF_UNIX, SOCK_STREAM, 0);
  // The pipe is made here with the socket, so run() always has a stop end to poll.
  if (listen_ < 0 || bind(listen_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_, 4) != 0 || pipe(stop_) != 0) {
    // On any failure no thread starts: ok() reports false, and the destructor only closes what is
    // open.
    if (listen_ >= 0) close(listen_);
    listen_ = -1;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

WireTurns::~WireTurns() {
  if (thread_.joinable()) {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
  }
  for (int fd : {listen_, stop_[0], stop_[1]})
    if (fd >= 0) close(fd);
}

void WireTurns::run() {
  int client = -1, server = -1;
  bool clientSpoke = false;
  char buffer[65536];
  for (;;) {
    // poll ignores entries whose descriptor is negative, so the client and server slots are
    // skipped while there is no connection.
    pollfd fds[4] = {{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {client, POLLIN, 0},
                     {server, POLLIN, 0}};
    if (poll(fds, 4, -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int next = accept(listen_, nullptr, nullptr);
      // A new connection replaces the pair in use, keeping one connection at a time.
      if (client >= 0) close(client);
      if (server >= 0) close(server);
      client = next;
      server = socket(AF_UNIX, SOCK_STREAM, 0);
      const sockaddr_un a = addressOf(target_);
      if (connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(server);
        close(client);
        client = server = -1;
      }
      clientSpoke = false;
      continue;
    }
    // revents also reports a hang-up or an error; read then returns 0 or -1, and the pair is
    // closed.
    if (client >= 0 && fds[2].revents) {
      const ssize_t n = read(client, buffer, sizeof buffer);
      if (n > 0 && sendAll(server, buffer, n)) {
        clientSpoke = true;
      } else {
        close(client);
        close(server);
        client = server = -1;
      }
    }
    if (server >= 0 && fds[3].revents) {
      const ssize_t n = read(server, buffer, sizeof buffer);
      // Counted before the answer is passed on: the engine's call returns only after it.
      if (n > 0 && clientSpoke) {
        ++turns_;
        clientSpoke = false;
      }
      if (n <= 0 || !sendAll(client, buffer, n)) {
        close(client);
        close(server);
        client = server = -1;
      }
    }
  }
  if (client >= 0) close(client);
  if (server >= 0) close(server);
}

}  // namespace enginetest
