#include "objects/litemex_http.h"

#include <cstdint>
#include <vector>

#include "common/clock.h"
#include "script/params.h"
#include "script/sysfuncs.h"

namespace kest {
namespace {

THttpLimits& Limits() {
  static THttpLimits limits;
  return limits;
}

bool& WaitsInUpdate() {
  static bool on = false;
  return on;
}

bool IsEucByte(uint8_t b) { return b >= 0xA1 && b <= 0xFE; }

// A JIS X 0208 character (row and cell of 0x21..0x7E) as its Shift-JIS pair.
void PutJisAsSjis(std::string& out, uint8_t j1, uint8_t j2) {
  const uint8_t s1 = uint8_t(((j1 + 1) >> 1) + (j1 < 0x5F ? 0x70 : 0xB0));
  const uint8_t s2 = uint8_t(j2 + ((j1 & 1) ? (j2 < 0x60 ? 0x1F : 0x20) : 0x7E));
  out += char(s1);
  out += char(s2);
}

// An address read from another object's stream: a document usually ends with a line
// break, and no address holds blanks or control bytes at either end.
std::string TrimmedAddress(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string EucJpToCp932(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  const size_t n = body.size();
  auto at = [&](size_t i) { return static_cast<uint8_t>(body[i]); };
  size_t i = 0;
  while (i < n) {
    const uint8_t b = at(i);
    if (b < 0x80) {
      out += b == 0 ? ' ' : char(b);
      ++i;
    } else if (b == 0x80 || b == 0xFF) {
      out += char(b);
      ++i;
    } else if (b == 0x8E) {
      if (i + 1 < n && at(i + 1) >= 0xA1 && at(i + 1) <= 0xDF) {
        out += char(at(i + 1));
        i += 2;
      } else {
        out += '?';
        ++i;
      }
    } else if (b == 0x8F) {
      if (i + 2 < n && IsEucByte(at(i + 1)) && IsEucByte(at(i + 2))) {
        out += '?';
        i += 3;
      } else {
        out += '?';
        ++i;
      }
    } else if (IsEucByte(b) && i + 1 < n && IsEucByte(at(i + 1))) {
      PutJisAsSjis(out, uint8_t(b & 0x7F), uint8_t(at(i + 1) & 0x7F));
      i += 2;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

std::string HttpBodyText(std::string_view body) {
  if (body.empty()) return std::string();
  const std::string text = EucJpToCp932(body);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  bool first = true;
  while (i < n) {
    size_t e = i;
    while (e < n && text[e] != '\r' && text[e] != '\n') ++e;
    if (!first) out += '\x01';
    first = false;
    out.append(text, i, e - i);
    if (e < n && text[e] == '\r' && e + 1 < n && text[e + 1] == '\n') e += 2;
    else if (e < n) e += 1;
    i = e;
  }
  return out;
}

const THttpLimits& HttpObjectLimits() { return Limits(); }
void SetHttpObjectLimits(const THttpLimits& limits) { Limits() = limits; }
void SetHttpWaitsInUpdate(bool on) { WaitsInUpdate() = on; }
bool HttpWaitsInUpdate() { return WaitsInUpdate(); }

TKestHttp::~TKestHttp() = default;

bool TKestHttp::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_SOURCE: out = TPropValue::OfStr(url_); return true;
    // While a request runs the response is empty: the body is the worker's until it ends.
    case PR_TEXT: out = TPropValue::OfStr(HttpBodyText(response_)); return true;
    case PR_ONPLAYEND: out = TPropValue::OfStr(onPlayEnd_); return true;
    default: return TKestComponent::GetProp(id, out);
  }
}

void TKestHttp::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: Start(v.Str); break;
    case PR_TEXT: break;
    case PR_ONPLAYEND: onPlayEnd_ = v.Str; break;
    default: TKestComponent::SetProp(id, v); break;
  }
}

void TKestHttp::Start(const std::string& value) {
  // One request at a time: a write while one runs is ignored.
  if (request_) return;
  response_.clear();
  std::string url;
  if (!value.empty() && value[0] == '!') {
    // "!name": the address is the stream of another object (another request's response).
    std::string bytes;
    const TKestObject* o = Owner() ? Owner()->FindObject(std::string_view(value).substr(1)) : nullptr;
    if (o && o->GetStream(bytes)) url = TrimmedAddress(bytes);
  } else {
    url = value;
  }
  url_ = url;
  // An address that is not http or https (or none) ends at once, without a thread; the
  // end is collected by the update pass like any other.
  request_ = std::make_unique<THttpRequest>(url_, Limits());
}

void TKestHttp::Collect() {
  lastOutcome_ = request_->Outcome();
  response_ = request_->TakeBody();
  request_.reset();
  const TPlayerClock* clock = Owner() ? Owner()->Clock() : nullptr;
  if (clock && clock->Terminating) return;
  PostEvent(PR_ONPLAYEND);
}

bool TKestHttp::Update() {
  if (!request_) return false;
  if (WaitsInUpdate()) request_->Wait();
  if (request_->Done()) Collect();
  return false;
}

bool TKestHttp::GetStream(std::string& out) const {
  out = response_;
  return true;
}

void TKestHttp::WaitForRequest() {
  if (request_) request_->Wait();
}

void RegisterHttpKind() {
  RegisterKind(LT_HTTP, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestHttp>(o); });
}

void RegisterHttpFunctions(TSysFuncMan& funcs, TKestBaseList& list) {
  TKestBaseList* l = &list;
  funcs.Register(F_HttpNew, [l](TSysFuncCall& c) {
    TKestObject* o = l->CreateByKind(LT_HTTP);
    if (!o) return;
    const std::string name = c.Arg(0).GetStr();
    if (!name.empty()) o->SetName(name);
    if (c.Count() > 2) o->SetProp(PR_ONPLAYEND, TPropValue::OfStr(c.Arg(2).GetStr()));
    if (c.Count() > 1) o->SetProp(PR_SOURCE, TPropValue::OfStr(c.Arg(1).GetStr()));
    c.result.SetStr(o->Name());
  });
}

}  // namespace kest
