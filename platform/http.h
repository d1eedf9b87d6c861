// Fetching a document over HTTP: one GET on a thread of its own, through libcurl.
//
// Only http and https are fetched, for the first request and for every redirection; any
// other scheme (file, ftp, ...) is refused before anything is read. The body is held in
// memory up to a cap, the transfer is bounded by a connect time-out and a total time-out,
// and a request can be cancelled at any time: its destructor stops the transfer and joins
// the thread, which takes a few milliseconds whatever the server does. The status code is
// not looked at: an error page's body is a body like any other.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kest {

struct THttpLimits {
  int32_t connectMs = 15000;    // to reach the server
  int32_t totalMs = 60000;      // the whole request, redirections included
  int64_t maxBytes = 16 << 20;  // bytes of body kept; the transfer stops there
  int32_t maxRedirects = 5;
  // Certificates (PEM) trusted for https in place of the machine's store. Only tests set
  // it, to reach a server of their own with a certificate made for the test; the player
  // never does, so titles always get the machine's store.
  std::string trustedPem;
};

// How a request ended.
enum class THttpOutcome : uint8_t {
  Running,    // not ended yet
  Complete,   // the whole body arrived (whatever the status code)
  Refused,    // not an http or https address (or empty): nothing was sent
  Failed,     // no connection, a time-out, a broken transfer, a redirection refused
  Truncated,  // the body was longer than the cap: the first maxBytes bytes are kept
  Cancelled,  // stopped by its owner
};

// Whether `url` names an http or https resource (the scheme without regard to case; a URL
// without a scheme counts as http, as the client reads it so).
bool IsFetchableUrl(std::string_view url);

class THttpRequest {
 public:
  // Starts the GET at once. A URL that is not fetchable ends the request at once as
  // Refused, without a thread.
  THttpRequest(std::string url, const THttpLimits& limits);
  // Cancels the transfer if it still runs and joins its thread.
  ~THttpRequest();
  THttpRequest(const THttpRequest&) = delete;
  THttpRequest& operator=(const THttpRequest&) = delete;

  const std::string& Url() const { return url_; }
  // Whether the request has ended (the body and the outcome are then final).
  bool Done() const { return done_.load(std::memory_order_acquire); }
  // Blocks until the request has ended (bounded by the time-outs).
  void Wait();
  // Stops the transfer; the request then ends as Cancelled soon after.
  void Cancel();
  // Once Done: how it ended, the status code of the last response (0 when none came) and
  // the body received (moved out by TakeBody).
  THttpOutcome Outcome() const { return Done() ? outcome_ : THttpOutcome::Running; }
  int32_t Status() const { return Done() ? status_ : 0; }
  std::string TakeBody();

 private:
  void Run();
  void Finish(THttpOutcome outcome);
  static size_t Write(char* data, size_t size, size_t count, void* self);

  std::string url_;
  THttpLimits limits_;
  void* multi_ = nullptr;  // the transfer's multi handle, made and freed by the owner thread
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  // Written only by the worker until done_ is set, read only after.
  std::string body_;
  bool truncated_ = false;
  THttpOutcome outcome_ = THttpOutcome::Running;
  int32_t status_ = 0;
};

}  // namespace kest
