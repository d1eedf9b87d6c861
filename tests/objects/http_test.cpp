// The request object against a server of the test's own on 127.0.0.1: a document fetched
// and read as lines, and every way a request can go wrong (a server that never answers, a
// body beyond the cap, a redirection to another scheme, a connection closed mid-body, an
// address that is not http, nobody listening) ends with the play-end event and what was
// received, never a hang; https with a certificate made for the test, trusted or not; one
// request at a time, "!name" addresses, the object going while its request runs, the
// headless mode that takes the end in the same frame step, HttpNew, and the stream.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "objects/litemex_http.h"
#include "objects/litems.h"
#include "script/paramcoll.h"
#include "script/params.h"
#include "script/sysfuncs.h"
#include "tests/support/loopback_http.h"
#include "tests/support/loopback_https.h"
#include "vfs/streams.h"

namespace kest {
namespace {

using test::Page;
using test::THttpRoute;
using test::TLoopbackHttpServer;

// "あ" and "漢" in EUC-JP, and in Shift-JIS.
const std::string kEucA = "\xA4\xA2", kSjisA = "\x82\xA0";
const std::string kEucKan = "\xB4\xC1", kSjisKan = "\x8A\xBF";

struct THttpRig {
  TPlayerClock clock;
  TParamCollection vars;
  TSysFuncMan funcs{vars};
  TKestBaseList list;
  THttpRig() {
    RegisterHttpKind();
    RegisterHttpFunctions(funcs, list);
    list.SetClock(&clock);
    list.SetFuncs(&funcs);
    THttpLimits l;
    l.connectMs = 2000;
    l.totalMs = 4000;
    l.maxBytes = 1 << 20;
    SetHttpObjectLimits(l);
    SetHttpWaitsInUpdate(false);
  }
  ~THttpRig() { SetHttpObjectLimits(THttpLimits{}); }

  TKestHttp* Make(const std::string& name, const std::string& handler = "got.ksb") {
    auto* h = dynamic_cast<TKestHttp*>(list.CreateByKind(LT_HTTP));
    EXPECT_NE(h, nullptr);
    h->SetName(name);
    h->SetProp(PR_ONPLAYEND, TPropValue::OfStr(handler));
    return h;
  }
  // Waits for the request to end, then runs the update pass that takes its end.
  void Finish(TKestHttp* h) {
    h->WaitForRequest();
    list.UpdateObjects();
  }
  // The play-end events queued, by sender name.
  std::vector<std::string> Ends() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.EventQueue().Count(); ++i) {
      const TTimerData& e = list.EventQueue().At(i);
      if (e.id == PR_ONPLAYEND) out.push_back(e.sender.name + ":" + e.handler);
    }
    return out;
  }
};

std::string Text(const TKestObject& o) { return o.ReadProp(PR_TEXT).Str; }

TEST(HttpText, EucJpBecomesShiftJisAndLinesAreJoined) {
  struct Case {
    const char* name;
    std::string body, text;
  };
  const Case cases[] = {
      {"ascii", "plain text", "plain text"},
      {"CR LF", "A\r\nB", "A\x01" "B"},
      {"a break at the end adds no line", "A\r\nB\r\n", "A\x01" "B"},
      {"CR, LF and CR CR LF", "A\rB\nC\r\r\nD", "A\x01" "B\x01" "C\x01\x01" "D"},
      {"only a break", "\r\n", ""},
      {"kana and kanji", kEucA + kEucKan, kSjisA + kSjisKan},
      {"rows from 0x5F on", "\xE0\xA1\xFE\xFE", "\xE0\x9F\xEF\xFC"},
      {"odd rows", "\xA1\xA1\xA1\xE0", "\x81\x40\x81\x80"},
      {"half-width katakana", "\x8E\xB1\x8E\xDF", "\xB1\xDF"},
      {"0x80 and 0xFF pass", "\x80x\xFF", "\x80x\xFF"},
      {"NUL becomes a space", std::string("a\0b", 3), "a b"},
      {"JIS X 0212 has no Shift-JIS form", "\x8F\xB0\xA1z", "?z"},
      // A damaged body never eats a line break nor leaves a lone lead byte.
      {"a lead byte before a break", "\xA4\r\nB", "?\x01" "B"},
      {"a lead byte at the end", "ab\xA4", "ab?"},
      {"0x8E at the end", "ab\x8E", "ab?"},
      {"0x8E before no katakana", "\x8E\xE0\xA1", "?\xE0\x9F"},
      {"not an EUC lead byte (Shift-JIS text)", "\x82\xA0", "??"},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpBodyText(c.body), c.text) << c.name;
  EXPECT_EQ(HttpBodyText(""), "");
}

TEST(HttpObject, FetchesADocumentAndReadsItAsLines) {
  TLoopbackHttpServer server;
  server.Route("/news", Page(200, "News\r\n" + kEucA + "\r\n"));
  server.Route("/gone", Page(404, "not here"));
  server.Route("/move", Page(302, "", {"Location: /news"}));
  THttpRig r;
  TKestHttp* h = r.Make("news");
  h->SetProp(PR_SOURCE, TPropValue::OfStr(server.Url("/news")));
  // While it runs nothing is there yet, and nothing is queued.
  EXPECT_TRUE(h->Busy());
  EXPECT_EQ(Text(*h), "");
  EXPECT_EQ(h->ReadProp(PR_SOURCE).Str, server.Url("/news"));
  r.Finish(h);
  EXPECT_FALSE(h->Busy());
  EXPECT_EQ(h->LastOutcome(), THttpOutcome::Complete);
  EXPECT_EQ(Text(*h), "News\x01" + kSjisA);
  EXPECT_EQ(r.Ends(), std::vector<std::string>{"news:got.ksb"});
  // A later update queues nothing more.
  r.list.UpdateObjects();
  EXPECT_EQ(r.Ends().size(), 1u);

  // The status code is not looked at: an error page's body is kept. A redirection within
  // http is followed.
  TKestHttp* g = r.Make("gone", "");
  g->SetProp(PR_SOURCE, TPropValue::OfStr(server.Url("/gone")));
  r.Finish(g);
  EXPECT_EQ(Text(*g), "not here");
  TKestHttp* m = r.Make("move");
  m->SetProp(PR_SOURCE, TPropValue::OfStr(server.Url("/move")));
  r.Finish(m);
  EXPECT_EQ(Text(*m), "News\x01" + kSjisA);
  EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/news", "/gone", "/move", "/news"}));
  // Without a handler nothing was queued for "gone".
  EXPECT_EQ(r.Ends(), (std::vector<std::string>{"news:got.ksb", "move:got.ksb"}));
}

TEST(HttpObject, EveryFailureEndsWithTheEventAndWhatArrived) {
  TLoopbackHttpServer server;
  const std::string body(1000, 'b');
  THttpRoute cut = Page(200, body);
  cut.closeAfter = 10;
  THttpRoute slow;
  slow.stall = true;
  THttpRoute huge;
  huge.endless = uint64_t(8) << 20;
  server.Route("/cut", cut);
  server.Route("/slow", slow);
  server.Route("/huge", huge);
  server.Route("/tofile", Page(302, "", {"Location: file:///etc/hostname"}));
  server.Route("/toftp", Page(301, "", {"Location: ftp://127.0.0.1:" + std::to_string(server.Port()) + "/x"}));
  const std::string nobody = "http://127.0.0.1:" + std::to_string(TLoopbackHttpServer::ClosedPort()) + "/";
  struct Case {
    const char* name;
    std::string url;
    THttpOutcome outcome;
    std::string response;
    std::vector<std::string> paths;  // what the server was asked
  };
  const Case cases[] = {
      {"closed mid-body", server.Url("/cut"), THttpOutcome::Failed, body.substr(0, 10), {"/cut"}},
      {"never answers (time-out)", server.Url("/slow"), THttpOutcome::Failed, "", {"/slow"}},
      {"beyond the cap", server.Url("/huge"), THttpOutcome::Truncated, std::string(64 << 10, 'x'), {"/huge"}},
      {"redirected to a file", server.Url("/tofile"), THttpOutcome::Failed, "", {"/tofile"}},
      {"redirected to ftp", server.Url("/toftp"), THttpOutcome::Failed, "", {"/toftp"}},
      {"nobody listening", nobody, THttpOutcome::Failed, "", {}},
      {"a file address", "file:///etc/hostname", THttpOutcome::Refused, "", {}},
      {"an ftp address", "FTP://127.0.0.1:" + std::to_string(server.Port()) + "/", THttpOutcome::Refused, "", {}},
      {"a made-up scheme", "gopher://127.0.0.1/", THttpOutcome::Refused, "", {}},
      {"an address with a line break", server.Url("/cut") + "\r\n", THttpOutcome::Refused, "", {}},
      {"no address", "", THttpOutcome::Refused, "", {}},
  };
  THttpRig r;
  THttpLimits l = HttpObjectLimits();
  l.totalMs = 400;
  l.maxBytes = 64 << 10;
  SetHttpObjectLimits(l);
  size_t seen = 0;
  for (const Case& c : cases) {
    TKestHttp* h = r.Make("req");
    r.list.EventQueue().Clear();
    h->SetProp(PR_SOURCE, TPropValue::OfStr(c.url));
    r.Finish(h);
    EXPECT_EQ(h->LastOutcome(), c.outcome) << c.name;
    EXPECT_EQ(h->Response(), c.response) << c.name;
    EXPECT_EQ(r.Ends(), std::vector<std::string>{"req:got.ksb"}) << c.name;
    const std::vector<std::string> paths = server.Paths();
    EXPECT_EQ(std::vector<std::string>(paths.begin() + long(seen), paths.end()), c.paths) << c.name;
    seen = paths.size();
  }
}

// https against a server whose certificate the test made: fetched when the request trusts
// that certificate; with the machine's store (what titles get) the handshake is refused and
// the request fails as any other, with the event and nothing received.
TEST(HttpObject, HttpsWithATrustedCertificateAndRefusedWithout) {
  const test::TTestCertificate cert;
  test::TLoopbackHttpsServer server(cert, "Secure\r\n" + kEucA);
  THttpRig r;
  struct Case {
    const char* name;
    std::string trusted;
    THttpOutcome outcome;
    std::string text;
    size_t paths;  // what the server was asked, in all
    int refused;   // handshakes it saw fail, in all
  };
  const Case cases[] = {
      {"trusted", cert.Pem(), THttpOutcome::Complete, "Secure\x01" + kSjisA, 1, 0},
      {"the machine's store", "", THttpOutcome::Failed, "", 1, 1},
      {"another certificate", test::TTestCertificate().Pem(), THttpOutcome::Failed, "", 1, 2},
  };
  for (const Case& c : cases) {
    THttpLimits l = HttpObjectLimits();
    l.trustedPem = c.trusted;
    SetHttpObjectLimits(l);
    r.list.EventQueue().Clear();
    TKestHttp* h = r.Make("tls");
    h->SetProp(PR_SOURCE, TPropValue::OfStr(server.Url("/secure")));
    r.Finish(h);
    EXPECT_EQ(h->LastOutcome(), c.outcome) << c.name;
    EXPECT_EQ(Text(*h), c.text) << c.name;
    EXPECT_EQ(r.Ends(), std::vector<std::string>{"tls:got.ksb"}) << c.name;
    EXPECT_EQ(server.Paths(), std::vector<std::string>(c.paths, "/secure")) << c.name;
    // The server counts a refused handshake once the client has gone.
    for (int i = 0; i < 200 && server.FailedHandshakes() < c.refused; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.FailedHandshakes(), c.refused) << c.name;
    r.list.Delete(h);
  }
}

TEST(HttpObject, OneRequestAtATimeAndAddressesFromAnotherObject) {
  TLoopbackHttpServer server;
  THttpRoute slow = Page(200, "late");
  slow.delayMs = 200;
  server.Route("/late", slow);
  server.Route("/where", Page(200, server.Url("/late") + "\r\n"));
  THttpRig r;
  TKestHttp* h = r.Make("a");
  h->SetProp(PR_SOURCE, TPropValue::OfStr(server.Url("/late")));
  h->SetProp(PR_SOURCE, TPropValue::OfStr(server.Url("/where")));  // ignored: one runs
  EXPECT_EQ(h->ReadProp(PR_SOURCE).Str, server.Url("/late"));
  r.Finish(h);
  EXPECT_EQ(Text(*h), "late");
  EXPECT_EQ(server.Paths(), std::vector<std::string>{"/late"});

  // "!a": the address is a's response (its line break left out).
  h->SetProp(PR_SOURCE, TPropValue::OfStr(server.Url("/where")));
  r.Finish(h);
  TKestHttp* b = r.Make("b");
  b->SetProp(PR_SOURCE, TPropValue::OfStr("!a"));
  EXPECT_EQ(b->ReadProp(PR_SOURCE).Str, server.Url("/late"));
  r.Finish(b);
  EXPECT_EQ(Text(*b), "late");
  // A name that finds nothing gives no address: the request ends at once, with the event.
  r.list.EventQueue().Clear();
  TKestHttp* c = r.Make("c");
  c->SetProp(PR_SOURCE, TPropValue::OfStr("!missing"));
  r.Finish(c);
  EXPECT_EQ(c->ReadProp(PR_SOURCE).Str, "");
  EXPECT_EQ(c->LastOutcome(), THttpOutcome::Refused);
  EXPECT_EQ(r.Ends(), std::vector<std::string>{"c:got.ksb"});
  EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/late", "/where", "/late"}));
}

TEST(HttpObject, GoingWhileItsRequestRunsStopsAtOnceAndQueuesNothing) {
  TLoopbackHttpServer server;
  THttpRoute slow;
  slow.stall = true;
  server.Route("/slow", slow);
  THttpRig r;
  TKestHttp* h = r.Make("slow");
  h->SetProp(PR_SOURCE, TPropValue::OfStr(server.Url("/slow")));
  // Until the server has the request, then the object goes.
  for (int i = 0; i < 400 && server.Paths().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.Paths().size(), 1u);
  const auto t0 = std::chrono::steady_clock::now();
  r.list.Delete(h);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // Far below the time-out of 4 s: the worker was woken and joined, not waited out.
  EXPECT_LT(ms, 1000);
  r.list.UpdateObjects();
  EXPECT_TRUE(r.Ends().empty());
}

TEST(HttpObject, NoEventWhileThePlayerCloses) {
  TLoopbackHttpServer server;
  server.Route("/a", Page(200, "a"));
  THttpRig r;
  TKestHttp* h = r.Make("a");
  h->SetProp(PR_SOURCE, TPropValue::OfStr(server.Url("/a")));
  r.clock.Terminating = true;
  r.Finish(h);
  EXPECT_FALSE(h->Busy());
  EXPECT_EQ(Text(*h), "a");
  EXPECT_TRUE(r.Ends().empty());
}

// Headless runs: the update pass of the frame step that started a request waits for its
// end, so the event is queued in that step however slow the server is.
TEST(HttpObject, HeadlessTakesTheEndInTheSameFrameStep) {
  TLoopbackHttpServer server;
  THttpRoute slow = Page(200, "late");
  slow.delayMs = 150;
  server.Route("/late", slow);
  THttpRig r;
  SetHttpWaitsInUpdate(true);
  TKestHttp* h = r.Make("a");
  h->SetProp(PR_SOURCE, TPropValue::OfStr(server.Url("/late")));
  r.list.UpdateObjects();
  SetHttpWaitsInUpdate(false);
  EXPECT_EQ(r.Ends(), std::vector<std::string>{"a:got.ksb"});
  EXPECT_EQ(Text(*h), "late");
}

TEST(HttpObject, HttpNewMakesOneAndStartsIt) {
  TLoopbackHttpServer server;
  server.Route("/a", Page(200, "A\nB"));
  THttpRig r;
  TParamStr result, name, url, handler;
  name.SetStr("news");
  url.SetStr(server.Url("/a"));
  handler.SetStr("done.ksb");
  r.funcs.CallFunction(result, F_HttpNew, {&name, &url, &handler});
  EXPECT_EQ(result.GetStr(), "news");
  auto* h = dynamic_cast<TKestHttp*>(r.list.FindObject("news"));
  ASSERT_NE(h, nullptr);
  r.Finish(h);
  EXPECT_EQ(Text(*h), "A\x01" "B");
  EXPECT_EQ(r.Ends(), std::vector<std::string>{"news:done.ksb"});
  // Without a name it gets one of its own, and nothing starts.
  TParamStr empty;
  r.funcs.CallFunction(result, F_HttpNew, {&empty});
  EXPECT_FALSE(result.GetStr().empty());
  auto* other = dynamic_cast<TKestHttp*>(r.list.FindObject(result.GetStr()));
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->Busy());
}

// Only the common part of an object is saved: loaded, the object is there with its name,
// priority and tag, but without address, handler, response or request, also when it was
// saved while a request ran.
TEST(HttpObject, StreamKeepsTheObjectButNotItsRequest) {
  TLoopbackHttpServer server;
  server.Route("/a", Page(200, "a"));
  THttpRoute slow;
  slow.stall = true;
  server.Route("/slow", slow);
  THttpRig r;
  TKestHttp* done = r.Make("done");
  done->SetProp(PR_PRIORITY, TPropValue::OfInt(7));
  done->SetProp(PR_TAG, TPropValue::OfStr("tag"));
  done->SetProp(PR_SOURCE, TPropValue::OfStr(server.Url("/a")));
  r.Finish(done);
  TKestHttp* running = r.Make("running");
  running->SetProp(PR_SOURCE, TPropValue::OfStr(server.Url("/slow")));

  // The object's own record is the common part alone.
  TMemoryStream one;
  done->SaveToStream(one);
  TMemoryStream common;
  static_cast<const TKestObject*>(done)->TKestObject::SaveToStream(common);
  EXPECT_EQ(one.Bytes(), common.Bytes());

  TMemoryStream ms;
  r.list.SaveToStream(ms);
  THttpRig b;
  ms.SetPosition(0);
  b.list.LoadFromStream(ms, kObjectStreamVersion);
  EXPECT_EQ(ms.Position(), ms.Size());
  for (const char* name : {"done", "running"}) {
    auto* h = dynamic_cast<TKestHttp*>(b.list.FindObject(name));
    ASSERT_NE(h, nullptr) << name;
    EXPECT_FALSE(h->Busy()) << name;
    EXPECT_EQ(h->ReadProp(PR_SOURCE).Str, "") << name;
    EXPECT_EQ(Text(*h), "") << name;
    EXPECT_EQ(h->ReadProp(PR_ONPLAYEND).Str, "") << name;
  }
  EXPECT_EQ(b.list.FindObject("done")->Priority(), 7);
  EXPECT_EQ(b.list.FindObject("done")->Tag(), "tag");
  // The loaded object fetches again when told to (once the first scene's request has let
  // the server go: it answers one connection at a time).
  r.list.Delete(running);
  auto* again = dynamic_cast<TKestHttp*>(b.list.FindObject("done"));
  again->SetProp(PR_SOURCE, TPropValue::OfStr(server.Url("/a")));
  b.Finish(again);
  EXPECT_EQ(Text(*again), "a");
}

}  // namespace
}  // namespace kest
