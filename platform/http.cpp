#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

namespace kest {
namespace {

constexpr const char* kSchemes = "http,https";

// libcurl's global state is set up once, by the first request (on the main thread), and
// kept for the life of the process.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool IsFetchableUrl(std::string_view url) {
  if (url.empty()) return false;
  // A byte below the space (a NUL, a line break) or DEL never belongs in an address.
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  // The client's own parser says what the scheme is (http when none is written).
  CURLU* u = curl_url();
  if (!u) return false;
  const std::string text(url);
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
      std::string s(scheme);
      for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      ok = s == "http" || s == "https";
    }
    curl_free(scheme);
  }
  curl_url_cleanup(u);
  return ok;
}

THttpRequest::THttpRequest(std::string url, const THttpLimits& limits) : url_(std::move(url)), limits_(limits) {
  InitCurlOnce();
  if (!IsFetchableUrl(url_)) {
    Finish(THttpOutcome::Refused);
    return;
  }
  multi_ = curl_multi_init();
  if (!multi_) {
    Finish(THttpOutcome::Failed);
    return;
  }
  worker_ = std::thread([this] { Run(); });
}

THttpRequest::~THttpRequest() {
  if (worker_.joinable()) {
    Cancel();
    worker_.join();
  }
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void THttpRequest::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait(lock, [this] { return Done(); });
}

void THttpRequest::Cancel() {
  if (Done()) return;
  cancel_.store(true, std::memory_order_release);
  // Wakes the worker out of its wait for the network, so it sees the flag at once.
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

std::string THttpRequest::TakeBody() {
  if (!Done()) return std::string();
  return std::move(body_);
}

void THttpRequest::Finish(THttpOutcome outcome) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outcome_ = outcome;
    done_.store(true, std::memory_order_release);
  }
  ended_.notify_all();
}

size_t THttpRequest::Write(char* data, size_t size, size_t count, void* self) {
  auto* r = static_cast<THttpRequest*>(self);
  const size_t n = size * count;
  if (r->cancel_.load(std::memory_order_acquire)) return 0;
  const uint64_t room = uint64_t(std::max<int64_t>(r->limits_.maxBytes, 0)) - r->body_.size();
  if (n > room) {
    // Keeps what fits and stops the transfer (a short count ends it with an error).
    r->body_.append(data, size_t(room));
    r->truncated_ = true;
    return 0;
  }
  r->body_.append(data, n);
  return n;
}

void THttpRequest::Run() {
  auto* multi = static_cast<CURLM*>(multi_);
  CURL* easy = curl_easy_init();
  if (!easy) {
    Finish(THttpOutcome::Failed);
    return;
  }
  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_DEFAULT_PROTOCOL, "http");
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kSchemes);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kSchemes);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(limits_.maxRedirects));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(limits_.connectMs, 1)));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(std::max(limits_.totalMs, 1)));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &THttpRequest::Write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  // The machine's own addresses never go through a proxy; others follow the environment.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "kestplay");
  if (!limits_.trustedPem.empty()) {
    curl_blob pem{limits_.trustedPem.data(), limits_.trustedPem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &pem);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
#if LIBCURL_VERSION_NUM >= 0x075700
  // A cancelled request does not wait for a name look-up still in progress.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif

  CURLcode result = CURLE_OK;
  bool ended = false;
  if (curl_multi_add_handle(multi, easy) == CURLM_OK) {
    while (!cancel_.load(std::memory_order_acquire)) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE) {
          result = m->data.result;
          ended = true;
        }
      if (ended || running == 0) break;
      // Woken by the network, by Cancel, or after a while to let the time-outs run.
      curl_multi_poll(multi, nullptr, 0, 200, nullptr);
    }
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    status_ = int32_t(code);
    curl_multi_remove_handle(multi, easy);
  }
  curl_easy_cleanup(easy);
  THttpOutcome outcome = THttpOutcome::Failed;
  if (cancel_.load(std::memory_order_acquire)) outcome = THttpOutcome::Cancelled;
  else if (truncated_) outcome = THttpOutcome::Truncated;
  else if (ended && result == CURLE_OK) outcome = THttpOutcome::Complete;
  Finish(outcome);
}

}  // namespace kest
