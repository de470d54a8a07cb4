// A stand-in for the server's Unix socket that passes every byte through to the real one and
// counts the round trips as the wire sees them: each time the server answers after the client
// has sent something. The engine's own count of round trips is checked against it. One
// connection at a time; the counting runs on a thread of its own.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace enginetest {

class WireTurns {
 public:
  // Listens in a new directory of `tmp` for connections to `port`, passing them on to the
  // server's socket in `serverDir`. ok() is false when the socket cannot be made.
  WireTurns(const std::string& tmp, const std::string& serverDir, const std::string& port);
  ~WireTurns();
  WireTurns(const WireTurns&) = delete;
  WireTurns& operator=(const WireTurns&) = delete;

  bool ok() const { return listen_ >= 0; }
  // The directory to give as the alias's SERVER NAME.
  const std::string& dir() const { return dir_; }
  long turns() const { return turns_.load(); }

 private:
  void run();

  std::string dir_, target_;
  int listen_ = -1, stop_[2] = {-1, -1};
  std::atomic<long> turns_{0};
  std::thread thread_;
};

}  // namespace enginetest
