// The request object: fetches a text document over HTTP without holding up the player.
// Writing its source starts a GET on a thread of its own (platform/http.h); the body stays
// in the object, the play-end event tells the script that the request has ended (also when
// it failed), and PR_TEXT reads the body as lines.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "objects/litems.h"
#include "platform/http.h"

namespace kest {

class TSysFuncMan;

// A body in EUC-JP as CP932 text. Bytes below 0x80 pass unchanged (a NUL becomes a space),
// and so do 0x80 and 0xFF; 0x8E with a half-width katakana byte (0xA1..0xDF) gives that
// byte; two bytes of 0xA1..0xFE are a JIS X 0208 character, turned into its Shift-JIS pair
// by the usual arithmetic; the three-byte form of 0x8F (JIS X 0212, which has no Shift-JIS
// form) gives one "?". Any other byte of 0x81 and above cannot start a character here (it
// is not EUC-JP, or its partner is missing or is no partner): it gives "?" alone and the
// next byte is read on its own, so a damaged body never swallows a line break or leaves a
// lone lead byte in the text.
std::string EucJpToCp932(std::string_view body);

// What PR_TEXT reads: the body converted, split into lines at CR LF, CR or LF (a break at
// the very end adds no empty line), the lines joined with byte 0x01.
std::string HttpBodyText(std::string_view body);

// The limits of every request the objects start (the time-outs, the body cap).
const THttpLimits& HttpObjectLimits();
void SetHttpObjectLimits(const THttpLimits& limits);
// When on (headless runs), the update pass waits for a running request to end, so the
// play-end event is queued in the frame step that started the request, whatever the
// network's speed, and a run repeats exactly. Off, the event is queued by the first update
// pass after the request has ended.
void SetHttpWaitsInUpdate(bool on);
bool HttpWaitsInUpdate();

class TKestHttp : public TKestComponent {
 public:
  explicit TKestHttp(TKestBaseList* owner) : TKestComponent(owner) {}
  // A running request is cancelled and its thread joined (a few milliseconds); no event
  // is queued for it.
  ~TKestHttp() override;
  int32_t Kind() const override { return LT_HTTP; }
  bool IsPaused() const override { return false; }

  // PR_SOURCE (write: start a request; read: the address asked for), PR_TEXT (read only),
  // PR_ONPLAYEND.
  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;
  // Collects an ended request: the body becomes the response, and the play-end event is
  // queued unless the player is closing.
  bool Update() override;
  // The response, as it arrived (empty while a request runs).
  bool GetStream(std::string& out) const override;

  bool Busy() const { return request_ != nullptr; }
  const std::string& Url() const { return url_; }
  const std::string& Response() const { return response_; }
  // How the last collected request ended (Running before the first).
  THttpOutcome LastOutcome() const { return lastOutcome_; }
  // Waits for the running request to end (tests); does not collect it.
  void WaitForRequest();

  // Only the common part of an object is saved: after a load the object has no address,
  // no response and no request, as the document it fetched may be gone.

 private:
  void Start(const std::string& value);
  void Collect();

  std::string url_;
  std::string response_;
  std::string onPlayEnd_;
  std::unique_ptr<THttpRequest> request_;
  THttpOutcome lastOutcome_ = THttpOutcome::Running;
};

void RegisterHttpKind();
// HttpNew(name [, address [, play-end handler]]): makes a request object of that name (an
// older object of the name goes, as with every component), sets its handler, writes its
// source when an address is given, and answers its name (made up when `name` is empty).
void RegisterHttpFunctions(TSysFuncMan& funcs, TKestBaseList& list);

}  // namespace kest
