// A listening socket for test servers, on 127.0.0.1 only, on a port the system picks, with
// the thread that serves it and a way to stop that thread whatever it waits for.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace kest::test {

class TLoopbackListener {
 public:
  TLoopbackListener() {
    if (pipe(stop_) != 0) throw std::runtime_error("pipe");
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listen_ < 0) throw std::runtime_error("socket");
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 8) != 0)
      throw std::runtime_error("bind");
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TLoopbackListener() {
    Stop();
    close(listen_);
    close(stop_[0]);
    close(stop_[1]);
  }
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;

  int Port() const { return port_; }
  // Runs `serve` on the listener's thread.
  void Start(std::function<void()> serve) { thread_ = std::thread(std::move(serve)); }
  // Tells the thread to stop and waits for it; a server calls it before its own parts go.
  void Stop() {
    if (!thread_.joinable()) return;
    const char b = 1;
    (void)!write(stop_[1], &b, 1);
    thread_.join();
  }
  // Waits up to `ms` (-1: without end) for `fd` (-1: none) to be readable; false when the
  // server is stopping.
  bool WaitReadable(int fd, int ms, bool* ready) const {
    pollfd p[2] = {{stop_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = poll(p, fd >= 0 ? 2 : 1, ms);
    if (n > 0 && (p[0].revents & POLLIN)) return false;
    if (ready) *ready = n > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR));
    return true;
  }
  // The next client's socket; -1 when the server is stopping.
  int Accept() const {
    for (;;) {
      bool ready = false;
      if (!WaitReadable(listen_, -1, &ready)) return -1;
      if (!ready) continue;
      const int c = accept(listen_, nullptr, nullptr);
      if (c >= 0) return c;
    }
  }

 private:
  int stop_[2] = {-1, -1};
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace kest::test
