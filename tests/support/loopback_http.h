// A small HTTP server for tests, on 127.0.0.1 only, on a port the system picks. It answers
// one connection at a time, from a table of paths: a status and a body, and on request a
// delay, a server that never answers, a body cut off by closing the connection, a body
// streamed without end, a redirection. It records the paths asked for, and stops (closing
// whatever it holds) when destroyed.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace kest::test {

struct THttpRoute {
  int status = 200;
  std::string body;
  std::vector<std::string> headers;  // "Name: value", besides the length and the close
  int delayMs = 0;                   // before the answer starts
  bool stall = false;                // never answers (until the client or the server goes)
  size_t closeAfter = SIZE_MAX;      // sends this many bytes of the body, then closes
  uint64_t endless = 0;              // then this many more bytes of 'x' (no length sent)
};

// A plain answer.
inline THttpRoute Page(int status, std::string body, std::vector<std::string> headers = {}) {
  THttpRoute r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

class TLoopbackHttpServer {
 public:
  TLoopbackHttpServer() { listener_.Start([this] { Loop(); }); }
  ~TLoopbackHttpServer() { listener_.Stop(); }
  TLoopbackHttpServer(const TLoopbackHttpServer&) = delete;
  TLoopbackHttpServer& operator=(const TLoopbackHttpServer&) = delete;

  int Port() const { return listener_.Port(); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port()) + path; }
  void Route(const std::string& path, THttpRoute r) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(r);
  }
  std::vector<std::string> Paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }
  // Connections that ended (answered, or given up by either side).
  int Finished() const { return finished_.load(); }

  // A port of 127.0.0.1 where nothing listens: bound, then closed again.
  static int ClosedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
  }

 private:
  bool WaitReadable(int fd, int ms, bool* ready) const { return listener_.WaitReadable(fd, ms, ready); }
  bool Send(int fd, const char* data, size_t n) {
    while (n > 0) {
      const ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= size_t(w);
    }
    return true;
  }
  void Loop() {
    for (;;) {
      const int c = listener_.Accept();
      if (c < 0) return;
      const bool go = Serve(c);
      close(c);
      ++finished_;
      if (!go) return;
    }
  }
  // One connection; false when the server is stopping.
  bool Serve(int c) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      bool ready = false;
      if (!WaitReadable(c, 5000, &ready)) return false;
      if (!ready) return true;
      char buf[4096];
      const ssize_t r = recv(c, buf, sizeof buf, 0);
      if (r <= 0) return true;
      request.append(buf, size_t(r));
    }
    // "GET /path HTTP/1.1"
    const size_t a = request.find(' '), b = a == std::string::npos ? a : request.find(' ', a + 1);
    const std::string path = b == std::string::npos ? std::string() : request.substr(a + 1, b - a - 1);
    THttpRoute route;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(path);
      auto it = routes_.find(path);
      if (it != routes_.end()) route = it->second;
      else route.status = 404, route.body = "no such page";
    }
    if (route.stall) {
      // Until the client gives up (the socket reads its end) or the server stops.
      for (;;) {
        bool ready = false;
        if (!WaitReadable(c, -1, &ready)) return false;
        char buf[256];
        if (ready && recv(c, buf, sizeof buf, 0) <= 0) return true;
      }
    }
    if (route.delayMs > 0 && !WaitReadable(-1, route.delayMs, nullptr)) return false;
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nConnection: close\r\n";
    if (route.endless == 0) head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
    for (const std::string& h : route.headers) head += h + "\r\n";
    head += "\r\n";
    if (!Send(c, head.data(), head.size())) return true;
    const size_t n = std::min(route.closeAfter, route.body.size());
    if (!Send(c, route.body.data(), n) || n < route.body.size()) return true;
    const std::string chunk(65536, 'x');
    for (uint64_t left = route.endless; left > 0;) {
      bool ready = false;
      if (!WaitReadable(-1, 0, &ready)) return false;
      const size_t k = size_t(std::min<uint64_t>(left, chunk.size()));
      if (!Send(c, chunk.data(), k)) return true;
      left -= k;
    }
    return true;
  }

  mutable std::mutex mutex_;
  std::map<std::string, THttpRoute> routes_;
  std::vector<std::string> paths_;
  std::atomic<int> finished_{0};
  TLoopbackListener listener_;  // last: its thread serves with everything above
};

}  // namespace kest::test
