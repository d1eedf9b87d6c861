#include "engine/callman.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>

#include "engine/pagetext.h"
#include "tests/engine/script_env.h"
#include "objects/litems.h"
#include "vfs/records.h"

namespace kest {
namespace {

using test::Host;
using test::Senders;

struct Env {
  TParamCollection vars;
  TSysFuncMan funcs{vars};
  Host host;
  TTimerList queue;
  Senders senders;
  std::unique_ptr<TCallMan> cm = std::make_unique<TCallMan>(funcs, host, &queue, &senders);
  std::vector<std::string> trace;
  Env() {
    for (const char* n : {"a", "b", "c", "r"}) {
      TParamCollectionItem* item = vars.AddItem(PT_INT);
      vars.SetItemName(item, n);
    }
    cm->Trace = [this](const std::string& l) { trace.push_back(l); };
  }
  int32_t Var(const char* n) { return vars.FindItem(n)->Value()->GetInt(); }
};

TEST(CallMan, ChainFlagDecidesWhatRunsInOneStep) {
  Env e;
  e.host.Add("main.ksb",
             "Calc line=1 chain {a = a + 1}\nCalc line=2 chain {a = a + 1}\nCalc line=3 {a = a + 1}\n"
             "Calc line=4 {b = 1}\nCalc line=5 {b = 2}\n");
  e.cm->Start("main.ksb");
  e.cm->Step();
  EXPECT_EQ(e.Var("a"), 3);
  EXPECT_EQ(e.Var("b"), 0);
  e.cm->Step();
  EXPECT_EQ(e.Var("b"), 1);
  e.cm->Step();
  EXPECT_EQ(e.Var("b"), 2);
  EXPECT_EQ(e.trace.front(), "00000000 : main.ksb(1)");
  EXPECT_EQ(e.trace.size(), 5u);
  // Closing: every step still runs exactly one pass.
  e.host.terminating = true;
  e.cm->Start("main.ksb");
  e.cm->Step();
  EXPECT_EQ(e.Var("a"), 4);
}

TEST(CallMan, PropertyCommandsReadWriteAndDeleteObjects) {
  Env e;
  TKestBaseList owner;
  TKestCabinet* box = owner.Create<TKestCabinet>();
  box->SetName("box");
  e.cm->Objects = &owner;
  e.host.Add("main.ksb",
             "SetProp chain {\"box\"} {3} {40 + 2}\n"
             "GetProp chain {\"box\"} {3} \"a\"\n"
             "GetProp chain {\"none\"} {3} \"b\"\n"   // no such object: nothing happens
             "GetProp chain {\"box\"} {3} \"zz\"\n"   // no such variable: nothing stored
             "ObjDel chain {\"box\"}\n"
             "Calc {c = 1}\n");
  e.cm->Start("main.ksb");
  e.cm->Step();
  EXPECT_EQ(e.Var("a"), 42);
  EXPECT_EQ(e.Var("b"), 0);
  EXPECT_EQ(e.Var("c"), 1);
  EXPECT_TRUE(box->IsScrapped());
  // A property index that yields no value is an error of that command; the page goes on.
  e.host.Add("bad.ksb", "GetProp chain {\"\"} {} \"a\"\nCalc {c = 2}\n");
  e.cm->Start("bad.ksb");
  e.cm->Step();
  e.cm->Step();
  EXPECT_EQ(e.Var("c"), 2);
}

TEST(CallMan, BlocksLoopsAndJumps) {
  Env e;
  e.host.Add("main.ksb",
             "WhileInit {a = 0}\n"
             "While chain {a < 5} 4\n"
             "  Calc chain {b = b + a}\n"
             "WhileLoop {a = a + 1} 1\n"
             "If chain {b > 9}\n"
             "  Calc chain {c = 1}\n"
             "Elseif chain {1}\n"
             "  Calc chain {c = 2}\n"
             "Else\n"
             "  Calc chain {c = 3}\n"
             "Jump chain \"other.ksb\" 1 {1}\n");
  e.host.Add("other.ksb", "Calc chain {r = 1}\nCalc chain {r = r + 5}\n");
  e.cm->Start("main.ksb");
  for (int i = 0; i < 20; ++i) e.cm->Step();
  EXPECT_EQ(e.Var("b"), 10);
  EXPECT_EQ(e.Var("c"), 1);
  EXPECT_EQ(e.Var("r"), 5);
  EXPECT_EQ(e.cm->Page->Name, "other.ksb");
}

TEST(CallMan, CallAndReturnThroughTheStack) {
  Env e;
  e.host.Add("main.ksb", "Calc chain {a = 1}\nCall chain \"sub.ksb\" 1 \"r\" {1} [ {7} {} {\"x\"} ]\nCalc chain {b = 1}\n");
  e.host.Add("sub.ksb", "kind 1\nLabel chain \"top\"\nCalc {c = 5}\nExit {1}\nCalc {c = 6}\n");
  e.cm->Start("main.ksb");
  e.cm->Step();  // through the call into the sub page, up to its unchained command
  EXPECT_EQ(e.cm->Page->Name, "sub.ksb");
  EXPECT_EQ(e.Var("c"), 5);
  ASSERT_EQ(e.cm->StackCount(), 1);
  EXPECT_EQ(e.vars.CurrentDepth, 1);
  EXPECT_EQ(e.cm->ArgCount(), 2);  // an argument without value is left out
  EXPECT_EQ(e.cm->Arg(0), "7");
  EXPECT_EQ(e.cm->Arg(1), "x");
  EXPECT_EQ(e.cm->StackAt(0)->ReturnPC, 2);
  ASSERT_TRUE(e.cm->TopResult());
  e.cm->TopResult()->SetInt(42);
  e.cm->Step();  // exit, return, continue after the call
  EXPECT_EQ(e.cm->Page->Name, "main.ksb");
  EXPECT_EQ(e.cm->StackCount(), 0);
  EXPECT_EQ(e.Var("r"), 42);
  EXPECT_EQ(e.Var("b"), 1);
  EXPECT_EQ(e.Var("c"), 5);
  EXPECT_EQ(e.cm->ArgCount(), 0);
}

TEST(CallMan, PageCacheEvictsTheLeastRecentlyUsedButNeverTheCurrent) {
  Env e;
  for (int i = 0; i < 12; ++i) e.host.Add("p" + std::to_string(i) + ".ksb", "Label \"x\"\n");
  e.host.Add("P0.ksb", "Label \"y\"\n");
  e.cm->Start("p0.ksb");
  for (int i = 1; i <= 10; ++i) e.cm->GetPage("p" + std::to_string(i) + ".ksb", true);
  // Eleven pages: p0 is the oldest but current, so it stays.
  EXPECT_EQ(e.cm->Cache().size(), 11u);
  EXPECT_EQ(e.cm->Cache().back()->Name, "p0.ksb");
  e.cm->Page = e.cm->GetPage("p10.ksb", true);
  e.cm->GetPage("p11.ksb", true);
  ASSERT_EQ(e.cm->Cache().size(), 10u);
  EXPECT_EQ(e.cm->Cache().front()->Name, "p11.ksb");
  for (const auto& p : e.cm->Cache()) EXPECT_NE(p->Name, "p0.ksb");
  EXPECT_NE(e.cm->Cache().back()->Name, "p1.ksb");
  // Names differing in case are separate pages; a page fetched without touch goes last.
  TPage* upper = e.cm->GetPage("P0.ksb", false);
  EXPECT_EQ(upper->FindLabel("y"), 0);
  EXPECT_EQ(e.cm->Cache().back().get(), upper);
}

TEST(CallMan, AFailedLoadKeepsThePosition) {
  Env e;
  e.host.Add("main.ksb", "Calc chain {a = 1}\nJump chain \"bad.ksb\" 0 {1}\nCalc {b = 1}\n");
  e.host.files["bad.ksb"] = {115, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 61};
  e.cm->Start("main.ksb");
  e.cm->Step();
  e.cm->Step();
  EXPECT_EQ(e.Var("a"), 1);
  EXPECT_EQ(e.Var("b"), 1);  // after the jump, not back at the page start
  EXPECT_EQ(e.cm->Page->Name, "main.ksb");
}

// A title copied in part: a jump or call to a page that is not there is passed over, and a
// note (once for each place) names the page.
TEST(CallMan, AJumpOrCallToAMissingPageIsPassedOverWithANote) {
  Env e;
  e.host.Add("main.ksb", "Jump chain \"gone.ksb\" 0 {a > 0}\nCall chain \"lost.ksb\" 0 \"\" {1} [ ]\n"
                         "Calc chain {a = a + 1}\nJump chain \"main.ksb\" 0 {a < 3}\nCalc {b = 1}\n");
  std::vector<std::string> notes;
  e.cm->Diagnostic = [&](const std::string& n) { notes.push_back(n); };
  e.cm->Start("main.ksb");
  e.cm->Step();
  EXPECT_EQ(e.Var("a"), 3);
  EXPECT_EQ(e.Var("b"), 1);
  EXPECT_EQ(e.cm->StackCount(), 0);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "main.ksb: the page lost.ksb does not exist; the call to it is passed over",
                       "main.ksb: the page gone.ksb does not exist; the jump to it is passed over"}));
}

TEST(CallMan, AnEventBetweenTwoCommandsRunsItsHandlerAndReturns) {
  Env e;
  e.senders.live["btn"] = 7;
  e.host.Add("main.ksb", "Calc {a = 1}\nCalc {b = 1}\nCalc {b = 2}\n");
  e.host.Add("ev.ksb", "Label \"no\"\nCalc {c = 9}\nLabel chain \"go\"\nCalc chain {c = c + 1}\n");
  e.cm->Start("main.ksb");
  e.cm->Step();
  e.queue.Post(TSenderRef{"btn", 7}, "ev.kss:go", {"p"}, 33);
  e.cm->Step();  // the handler runs to its end (chain flags do not matter) and returns
  EXPECT_EQ(e.Var("c"), 1);
  EXPECT_EQ(e.cm->Mode, 0);
  EXPECT_EQ(e.queue.Count(), 0);
  EXPECT_EQ(e.Var("b"), 1);  // the main script went on in the same step
  EXPECT_EQ(e.cm->Page->Name, "main.ksb");
  EXPECT_EQ(e.trace[1], "00000000 : <Event>ev.ksb(3)");  // the label is on line 3 of its text
}

TEST(CallMan, AWaitHoldingEventsDefersThemAndNestedHandlersRun) {
  Env e;
  e.senders.live["s"] = 1;
  e.host.Add("main.ksb", "Wait {} {30} {1}\nCalc {a = 1}\n");
  e.host.Add("h.ksb", "Calc chain {b = b + 1}\n");
  e.cm->Start("main.ksb");
  e.cm->Step();  // the wait begins (first pass skipped)
  e.queue.Post(TSenderRef{"s", 1}, "h.kss", {}, 33);
  e.cm->Step();  // 30 - 15
  EXPECT_EQ(e.Var("b"), 0);
  e.cm->Step();  // the wait ends; its successor runs, then the event between commands
  e.cm->Step();
  EXPECT_EQ(e.Var("b"), 1);
}

TEST(CallMan, AHandlerThatWaitsRunsANestedEventFirst) {
  Env e;
  e.senders.live["s"] = 1;
  e.host.Add("main.ksb", "Calc {a = a + 1}\nCalc {a = a + 1}\nCalc {a = a + 1}\n");
  e.host.Add("h.ksb", "Wait {} {45} {}\nCalc chain {b = 1}\n");
  e.host.Add("n.ksb", "Calc chain {c = c + 1}\n");
  e.cm->Start("main.ksb");
  e.queue.Post(TSenderRef{"s", 1}, "h.kss", {}, 33);
  e.cm->Step();
  EXPECT_EQ(e.cm->Mode, 2);
  e.queue.Post(TSenderRef{"s", 1}, "n.kss", {}, 34);
  e.cm->Step();
  EXPECT_EQ(e.Var("c"), 1);
  EXPECT_EQ(e.Var("b"), 0);
  for (int i = 0; i < 6; ++i) e.cm->Step();
  EXPECT_EQ(e.Var("b"), 1);
  EXPECT_EQ(e.cm->Mode, 0);
  EXPECT_EQ(e.Var("a"), 3);  // the main script went on to its end
  EXPECT_EQ(e.queue.Count(), 0);
}

TEST(CallMan, AHandlerEndingWithAnEmptyStackDoesNotHang) {
  Env e;
  e.host.Add("h.ksb", "Calc chain {b = 1}\n");
  e.cm->Start("h.ksb");
  e.cm->Mode = 1;  // as after its frame was taken off the stack
  e.cm->Step();
  EXPECT_EQ(e.cm->Mode, 0);
  EXPECT_EQ(e.Var("b"), 1);
}

TEST(CallMan, StateSavedMidPageLoadsAndResumes) {
  Env e;
  e.senders.live["s"] = 1;
  e.host.Add("main.ksb", "Calc chain {a = 1}\nWait {} {60} {}\nCalc {b = 1}\n");
  e.host.Add("h.ksb", "Wait {} {30} {}\nCalc chain {c = 1}\n");
  e.cm->Start("main.ksb");
  e.cm->Step();  // wait begun, first pass
  e.cm->Step();  // 60 - 15 = 45
  e.queue.Post(TSenderRef{"s", 1}, "h.kss", {"arg"}, 33);
  e.cm->Step();  // handler starts and waits
  e.cm->Step();  // handler wait 30 - 15
  ASSERT_EQ(e.cm->Mode, 2);
  TMemoryStream saved, queued;
  e.cm->SaveState(saved);
  e.queue.SaveToStream(queued, &e.senders);

  Env f;
  f.senders.live["s"] = 2;
  f.host.files = e.host.files;
  saved.SetPosition(0);
  queued.SetPosition(0);
  f.queue.LoadFromStream(queued, 140, &f.senders);
  f.cm->LoadState(saved, 140);
  EXPECT_EQ(f.cm->Page->Name, "h.ksb");
  EXPECT_EQ(f.cm->StackCount(), 1);
  EXPECT_EQ(f.cm->Arg(0), "arg");
  EXPECT_EQ(f.cm->SenderName(), "s");
  TMemoryStream again;
  f.cm->SaveState(again);
  EXPECT_EQ(again.TakeBytes(), saved.TakeBytes());
  // 15 ms left in the handler's wait, then 45 in the main wait: the handler returns in the
  // second step after the load and the command after the main wait runs in the fifth.
  int steps = 0, handlerDone = 0;
  while (f.Var("b") == 0 && steps < 20) {
    f.cm->Step();
    ++steps;
    if (!handlerDone && f.Var("c") == 1) handlerDone = steps;
  }
  EXPECT_EQ(handlerDone, 2);
  EXPECT_EQ(f.Var("b"), 1);
  EXPECT_EQ(f.cm->Mode, 0);
  EXPECT_EQ(steps, 5);
  // A damaged mode is refused.
  TMemoryStream bad;
  WriteString(bad, "main.ksb");
  WriteInt(bad, 0);
  WriteBool(bad, false);
  WriteBool(bad, false);
  WriteInt(bad, 9);
  bad.SetPosition(0);
  EXPECT_THROW(f.cm->LoadState(bad, 140), EKestBadData);
}

// The resume page runs first and returns to the begun wait with the time it had left, also
// when the resume page goes through enough pages to push the loaded one out of the cache
// (the wait's state then comes back from the stack entry, not from the page).
TEST(CallMan, AResumePageRunsFirstAndReturnsToTheBegunWait) {
  for (const int through : {0, TCallMan::kCacheLimit}) {
    SCOPED_TRACE(through);
    Env e;
    e.host.Add("main.ksb", "Calc chain {a = 1}\nWait {} {60} {}\nCalc {b = 1}\n");
    e.host.Add("resume.ksb", "Calc chain {c = 5}\nCalc chain {c = c + 1}\n" +
                                 std::string(through ? "Jump chain \"p0.ksb\" 0 {1}\n" : ""));
    for (int i = 0; i < through; ++i)
      e.host.Add("p" + std::to_string(i) + ".ksb",
                 "Calc chain {c = c + 1}\n" +
                     (i + 1 < through ? "Jump chain \"p" + std::to_string(i + 1) + ".ksb\" 0 {1}\n" : std::string()));
    e.cm->Start("main.ksb");
    e.cm->Step();  // wait begun, first pass
    e.cm->Step();  // 45 left
    EXPECT_THROW(e.cm->ResumeAt("missing.ksb", 0), EKest);
    EXPECT_EQ(e.cm->Page->Name, "main.ksb");
    EXPECT_EQ(e.cm->PC, 1);
    EXPECT_EQ(e.cm->StackCount(), 0);
    e.cm->ResumeAt("resume.ksb", 1);  // from its second command
    EXPECT_EQ(e.cm->Page->Name, "resume.ksb");
    EXPECT_EQ(e.cm->StackCount(), 1);
    int steps = 0;
    while (e.Var("b") == 0 && steps < 20) {
      e.cm->Step();
      ++steps;
    }
    EXPECT_EQ(e.Var("c"), 1 + through);  // only the second command ran, then the pages gone through
    // Read again only when the pages gone through pushed it out.
    EXPECT_EQ(e.host.reads["main.ksb"], through ? 2 : 1);
    // The resume page runs and returns in the first step; the wait goes on with the 45 ms
    // it had left (three steps of 15 ms) and the command after it runs in the fifth.
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(e.cm->StackCount(), 0);
  }
}

TEST(CallMan, ADamagedStateLeavesTheInterpreterAsItWas) {
  // Inside an event handler's wait, above the main script's wait; the two runs differ in
  // the handler's arguments and in how far its wait has gone.
  auto run = [](Env& e, const char* arg, int steps) {
    e.senders.live["s"] = 1;
    e.host.Add("main.ksb", "Calc chain {a = 1}\nWait {} {60} {}\nCalc {b = 1}\n");
    e.host.Add("h.ksb", "Wait {} {30} {}\nCalc chain {c = 1}\n");
    e.cm->Start("main.ksb");
    e.cm->Step();
    e.cm->Step();
    e.queue.Post(TSenderRef{"s", 1}, "h.kss", {arg}, 33);
    for (int i = 0; i < steps; ++i) e.cm->Step();
    ASSERT_EQ(e.cm->Page->Name, "h.ksb");
  };
  Env e;
  run(e, "saved", 2);
  TMemoryStream saved;
  e.cm->SaveState(saved);
  const std::vector<uint8_t> bytes = saved.Bytes();
  // Cut anywhere, the last byte of the wait's own state included: the load raises and
  // leaves the interpreter as it was.
  for (size_t n = 0; n < bytes.size(); ++n) {
    Env f;
    f.host.files = e.host.files;
    run(f, "mine", 1);
    TMemoryStream before, after;
    f.cm->SaveState(before);
    TMemoryStream cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(n)));
    EXPECT_ANY_THROW(f.cm->LoadState(cut, 140)) << n;
    f.cm->SaveState(after);
    ASSERT_EQ(after.Bytes(), before.Bytes()) << n;
    EXPECT_EQ(f.cm->Arg(0), "mine");
  }
  Env g;
  g.host.files = e.host.files;
  run(g, "mine", 1);
  saved.SetPosition(0);
  g.cm->LoadState(saved, 140);
  EXPECT_EQ(g.cm->Arg(0), "saved");
  TMemoryStream again;
  g.cm->SaveState(again);
  EXPECT_EQ(again.Bytes(), bytes);
}

TEST(CallMan, APageThatCallsItselfStopsAtTheStackCap) {
  Env e;
  e.cm->Trace = nullptr;
  std::vector<std::string> notes;
  e.cm->Diagnostic = [&](const std::string& n) { notes.push_back(n); };
  e.host.Add("main.ksb", "Calc chain {a = a + 1}\nCall chain \"main.ksb\" 0 \"\" {1} [ ]\nCalc chain {b = b + 1}\n");
  e.cm->Start("main.ksb");
  e.cm->Step();
  // The call at the cap is passed over, and every frame returns in turn.
  EXPECT_EQ(e.Var("a"), TCallMan::kMaxCallDepth + 1);
  EXPECT_EQ(e.Var("b"), TCallMan::kMaxCallDepth + 1);
  EXPECT_EQ(e.cm->StackCount(), 0);
  EXPECT_FALSE(e.cm->Running);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "main.ksb(1): the call stack holds 10000 frames; calls and event handlers beyond them are not made");
  // Once more: the note is not given again.
  e.cm->Start("main.ksb");
  e.cm->Step();
  EXPECT_EQ(notes.size(), 1u);
  // A saved state of more frames is damage.
  TMemoryStream s;
  WriteString(s, "main.ksb");
  WriteInt(s, 0), WriteBool(s, false), WriteBool(s, false), WriteInt(s, 0), WriteString(s, ""), WriteInt(s, 0);
  for (int i = 0; i < 9; ++i) WriteInt(s, 0);  // the spare frame
  WriteInt(s, TCallMan::kMaxCallDepth + 1);
  const std::vector<uint8_t> frames(size_t(TCallMan::kMaxCallDepth + 1) * 30, 0);
  s.WriteBuffer(frames.data(), int64_t(frames.size()));
  s.SetPosition(0);
  try {
    e.cm->LoadState(s, 140);
    ADD_FAILURE() << "loaded";
  } catch (const EKestBadData& ex) {
    EXPECT_STREQ(ex.what(), kMsgStackError);
  }
}

TEST(CallMan, NothingIsPushedForAPageThatCannotBeRead) {
  Env e;
  e.senders.live["s"] = 1;
  e.host.Add("main.ksb", "Call chain \"bad.ksb\" 0 \"\" {1} [ ]\nCalc {a = 1}\nCalc {b = 1}\n");
  e.host.files["bad.ksb"] = {115, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 61};
  std::vector<std::string> notes;
  e.cm->Diagnostic = [&](const std::string& n) { notes.push_back(n); };
  e.cm->Start("main.ksb");
  e.cm->Step();
  EXPECT_EQ(e.cm->StackCount(), 0);
  EXPECT_EQ(e.Var("a"), 1);
  // An event whose handler page is damaged is dropped, not retried with a stray entry.
  e.queue.Post(TSenderRef{"s", 1}, "bad.kss", {}, 33);
  e.cm->Step();
  EXPECT_EQ(e.cm->StackCount(), 0);
  EXPECT_EQ(e.cm->Mode, 0);
  EXPECT_EQ(e.queue.Count(), 0);
  EXPECT_EQ(e.Var("b"), 1);
  EXPECT_FALSE(notes.empty());
}

TEST(CallMan, HandlerTexts) {
  struct Case { const char* text; const char* page; const char* label; } cases[] = {
      {"ev.kss", "ev.ksb", ""},
      {"ev.kss:lbl", "ev.ksb", "lbl"},
      {"dir\\ev.kss", "dir\\ev.ksb", ""},
      {"a:b\\ev.kss", "a:b\\ev.ksb", ""},
      {"ev.kss\x82:", "ev.ksksb", ""},  // the colon is a trail byte: no label
      {"ks", "", ""},
  };
  for (const auto& c : cases) {
    std::string page, label;
    SplitHandler(c.text, page, label);
    EXPECT_EQ(page, c.page) << c.text;
    EXPECT_EQ(label, c.label) << c.text;
  }
}

// Which branch of nested blocks runs, for conditions true, false and without value.
TEST(CallMan, NestedBlocksTakeOneBranch) {
  struct Case { const char *a, *b, *c; int32_t expect; } cases[] = {
      {"1", "1", "1", 11}, {"1", "0", "1", 12}, {"1", "0", "0", 13}, {"1", "", "", 13},
      {"0", "1", "0", 2},  {"0", "0", "1", 3},  {"0", "0", "0", 4},  {"", "", "1", 3},
  };
  for (const Case& k : cases) {
    Env e;
    e.host.Add("main.ksb", std::string("chain on\n") +
                               "If {" + k.a + "}\n"
                               "  If {" + k.b + "}\n"
                               "    Calc {r = 11}\n"
                               "  Elseif {" + k.c + "}\n"
                               "    Calc {r = 12}\n"
                               "  Else\n"
                               "    Calc {r = 13}\n"
                               "  Calc {a = 1}\n"
                               "Elseif {" + k.b + "}\n"
                               "  Calc {r = 2}\n"
                               "Elseif {" + k.c + "}\n"
                               "  Calc {r = 3}\n"
                               "Else\n"
                               "  Calc {r = 4}\n"
                               "Calc {b = 1}\n");
    e.cm->Start("main.ksb");
    e.cm->Step();
    EXPECT_EQ(e.Var("r"), k.expect) << k.a << " " << k.b << " " << k.c;
    EXPECT_EQ(e.Var("a"), k.expect > 10 ? 1 : 0);
    EXPECT_EQ(e.Var("b"), 1);
  }
}

TEST(CallMan, LoopsWithBreakAndContinue) {
  Env e;
  // Continue skips 3, break leaves at 6; a negative break target ends the page.
  e.host.Add("main.ksb",
             "chain on\n"
             "WhileInit {a = 0}\n"
             "While {a < 100}\n"
             "  Continue {a == 3}\n"
             "  Break {a == 6}\n"
             "  Calc {b = b + a}\n"
             "WhileLoop {a = a + 1}\n"
             "Calc {c = 1}\n"
             "Break {1} -1\n"
             "Calc {c = 2}\n");
  e.cm->Start("main.ksb");
  e.cm->Step();
  EXPECT_EQ(e.Var("a"), 6);
  EXPECT_EQ(e.Var("b"), 0 + 1 + 2 + 4 + 5);
  EXPECT_EQ(e.Var("c"), 1);
  EXPECT_FALSE(e.cm->Running);
}

TEST(CallMan, DeclaredVariablesTakeTheirScope) {
  Env e;
  e.host.Add("main.ksb",
             "chain on\n"
             "VarNew \"g\" int {2.7} global\n"              // converted to the declared kind
             "VarNew \"s\" string {1 + 1}\n"
             "VarNew \"st\" int {5} status\n"
             "VarNew \"st\" int {9} status\n"              // a status variable keeps its value
             "VarNew \"\" int {1}\n"                       // no name: an error, the page goes on
             "VarNew \"x\" 7 {1}\n"                        // no such kind: nothing is made
             "VarNew \"y\" int {1} 9\n"                    // nor with no such scope
             "VarNew \"1x\" int {1}\n"                     // a name the rules refuse
             "Call \"sub.ksb\" 0 \"\" [ ]\n"
             "Calc {a = VarExists(\"au\")}\n"
             "Calc {b = VarExists(\"lo\")}\n"
             "VarDel \"s\"\n"
             "VarDel \"@Title\"\n"                         // system variables are never freed
             "Calc nochain {c = VarExists(\"s\")}\n");
  e.host.Add("sub.ksb",
             "chain on\n"
             "VarNew \"au\" int {1} auto\n"
             "VarNew \"lo\" int {@StackCount} local\n"
             "VarNew \"g\" string {\"7\"} local\n"          // a local hides the global of that name
             "Calc {r = g + lo}\n"
             "Calc {c = VarExists(\"au\") + VarExists(\"lo\")}\n");
  const int before = e.vars.Count();
  e.cm->Start("main.ksb");
  e.cm->Step();
  EXPECT_EQ(e.vars.FindItem("g")->Value()->GetKind(), PT_INT);
  EXPECT_EQ(e.Var("g"), 2);
  EXPECT_EQ(e.vars.FindItem("st")->Value()->GetInt(), 5);
  EXPECT_TRUE(e.vars.FindItem("st")->status);
  EXPECT_EQ(e.Var("r"), 8);  // "7" + 1 inside the call
  EXPECT_EQ(e.Var("a"), 0);  // both freed on return
  EXPECT_EQ(e.Var("b"), 0);
  EXPECT_EQ(e.Var("c"), 0);
  EXPECT_FALSE(e.vars.FindItem("x"));
  EXPECT_FALSE(e.vars.FindItem("y"));
  EXPECT_TRUE(e.vars.FindItem("@Title"));
  EXPECT_EQ(e.vars.Count(), before + 2);  // g and st
}

TEST(CallMan, CallsSeeTheirArgumentsAndReturnResultsOfTheirKind) {
  struct Case { int kind; const char* set; const char* expect; } cases[] = {
      {1, "@Result = 7.9", "7"}, {2, "@Result = 1.0 / 4", "0.25"}, {3, "@Result = 2", "TRUE"},
      {4, "@Result = @ParamStr[1] ++ \"!\"", "b!"}, {0, "@Result = 5", ""},  // a page of no kind returns nothing
  };
  for (const Case& k : cases) {
    Env e;
    TParamCollectionItem* t = e.vars.AddItem(PT_STR);
    e.vars.SetItemName(t, "t");
    TParamCollectionItem* arr = e.vars.AddItem(PT_STR);
    e.vars.SetItemName(arr, "arr");
    arr->Value()->SetDims({3});
    e.host.Add("main.ksb",
               "chain on\nCall \"f.ksb\" 0 \"t\" [ {\"a\"} {\"b\"} ]\nCall \"f.ksb\" 0 \"arr[2]\" [ {} {\"b\"} {\"c\"} ]\n");
    e.host.Add("f.ksb", "chain on\nkind " + std::to_string(k.kind) + "\nCalc {" + k.set +
                            "}\nCalc {a = @ParamCount}\nCalc {b = @StackCount}\nCalc {c = @Result}\n");
    e.cm->Start("main.ksb");
    e.cm->Step();
    EXPECT_EQ(t->Value()->GetStr(), k.expect) << k.kind;
    EXPECT_EQ(e.Var("a"), 2) << "the argument without value is left out";
    EXPECT_EQ(e.Var("b"), 1);
    if (k.kind != 0) {
      EXPECT_EQ(arr->Value()->GetStrAt(2), k.kind == 4 ? "c!" : k.expect);
    }
  }
}

TEST(CallMan, WaitsCountTheFrameClock) {
  struct Case { const char* cond; const char* time; int passes; } cases[] = {
      {"", "500", 35},          // the first pass is skipped, then 500 / 15 rounded up
      {"1", "15", 2},           {"0", "500", 1},  // a false condition ends at once
      {"", "-100", 2},          {"", "-2147483648", 2},  // negative times end on the second pass
      {"", "2147483647", -1},   // far in the future: still waiting, never wrapped round
      {"", "0", -1},            // no time: waits while the condition holds
  };
  for (const Case& k : cases) {
    Env e;
    e.host.Add("main.ksb", std::string("Wait chain {") + k.cond + "} {" + k.time + "}\nCalc {a = 1}\n");
    e.cm->Start("main.ksb");
    int passes = 0;
    while (e.cm->PC == 0 && passes < 200) {
      e.cm->Step();  // a wait that stays ends the step although it chains
      ++passes;
    }
    EXPECT_EQ(passes, k.passes < 0 ? 200 : k.passes) << k.time;
  }
}

TEST(CallMan, DoEventYieldsOneFrameStep) {
  Env e;
  e.host.Add("main.ksb", "chain on\nCalc {a = a + 1}\nDoEvent\nCalc {a = a + 1}\nDoEvent\nCalc {a = a + 1}\n");
  e.cm->Start("main.ksb");
  for (int expect : {1, 2, 3}) {
    e.cm->Step();
    EXPECT_EQ(e.Var("a"), expect);
  }
}

TEST(CallMan, ALoopThatNeverWaitsEndsTheFrameStepAndGoesOn) {
  Env e;
  std::vector<std::string> notes;
  e.cm->Diagnostic = [&](const std::string& n) { notes.push_back(n); };
  e.cm->MaxPassesPerStep = 1000;
  e.host.Add("main.ksb", "chain on\nWhile {1}\n  Calc {a = a + 1}\nWhileLoop\n");
  e.cm->Start("main.ksb");
  e.cm->Step();
  const int32_t first = e.Var("a");
  // 1000 passes over the loop's three commands (While, Calc, WhileLoop): 333 turns and the
  // next While.
  EXPECT_EQ(first, 333);
  e.cm->Step();
  // The next step goes on at the Calc: its passes 1, 4, ... 1000 are Calcs.
  EXPECT_EQ(e.Var("a"), 333 + 334);
  EXPECT_EQ(notes.size(), 1u);
}

TEST(CallMan, AFunctionNotBuiltFailsItsExpressionWithOneNote) {
  Env e;
  std::vector<std::string> notes;
  e.cm->Diagnostic = [&](const std::string& n) { notes.push_back(n); };
  e.host.Add("main.ksb",
             "chain on\nCalc {a = Abs(-5)}\nCalc {b = Abs(-6)}\nCalc {c = Max(1, 2)}\nCalc {r = 1}\n");
  e.cm->Start("main.ksb");
  e.cm->Step();
  // Each expression failed and stored nothing; the page went on.
  EXPECT_EQ(e.Var("a"), 0);
  EXPECT_EQ(e.Var("b"), 0);
  EXPECT_EQ(e.Var("c"), 0);
  EXPECT_EQ(e.Var("r"), 1);
  EXPECT_EQ(notes, (std::vector<std::string>{"Abs: function not available yet; the expression fails",
                                             "Max: function not available yet; the expression fails"}));
  // Once built, the function runs and nothing more is noted.
  e.funcs.Register(FindSysFunc("Abs"), [](TSysFuncCall& c) { c.result.SetInt(std::abs(c.Arg(0).GetInt())); });
  e.cm->Start("main.ksb");
  e.cm->Step();
  EXPECT_EQ(e.Var("a"), 5);
  EXPECT_EQ(notes.size(), 2u);
}

TEST(CallMan, TerminateStaysWhereItIs) {
  Env e;
  e.host.Add("main.ksb", "chain on\nCalc {a = 1}\nTerminate\nCalc {a = 2}\n");
  e.cm->Start("main.ksb");
  e.cm->Step();
  EXPECT_TRUE(e.host.terminating);
  EXPECT_EQ(e.cm->PC, 1);
  e.cm->Step();
  EXPECT_EQ(e.Var("a"), 1);
}

TEST(CallMan, SaveAndLoadCommandsOnlyAskTheHostAndEndTheStep) {
  Env e;
  e.host.Add("main.ksb",
             "Calc chain {a = 3}\n"
             "GameSave chain {a} \"resume.ksb\" 5 {a = 9}\n"
             "Calc chain {b = 1}\n"
             "GameLoad chain {}\n"
             "Calc chain {c = 1}\n"
             "GameSave chain {} \"\" 0 {\"Chapter\"}\n");
  e.cm->Start("main.ksb");
  e.cm->Step();
  // The slot is taken before the title runs (an assignment: no text); the step ends after
  // the command.
  EXPECT_EQ(e.host.requests, (std::vector<std::string>{"save 3 resume.ksb 5 "}));
  EXPECT_EQ(e.Var("a"), 9);
  EXPECT_EQ(e.Var("b"), 0);
  EXPECT_EQ(e.cm->PC, 2);
  e.cm->Step();
  EXPECT_EQ(e.Var("b"), 1);
  EXPECT_EQ(e.Var("c"), 0);
  e.cm->Step();
  // A slot without value is slot 0.
  EXPECT_EQ(e.host.requests, (std::vector<std::string>{"save 3 resume.ksb 5 ", "load 0", "save 0  0 Chapter"}));
  EXPECT_EQ(e.Var("c"), 1);
}

TEST(CallMan, DeleteStackRemovesAFrameAndItsVariables) {
  Env e;
  e.host.Add("main.ksb", "chain on\nCall \"a.ksb\" 0 \"\" [ ]\nCalc nochain {c = 1}\n");
  e.host.Add("a.ksb", "chain on\nVarNew \"x1\" int {1} auto\nCall \"b.ksb\" 0 \"\" [ ]\nCalc {a = 9}\n");
  e.host.Add("b.ksb", "chain on\nVarNew \"x2\" int {2} local\nCalc {r = DeleteStack(1)}\n"
                      "Calc {b = x2 + @StackCount * 10 + DeleteStack(5)}\n");
  e.cm->Start("main.ksb");
  e.cm->Step();
  EXPECT_EQ(e.Var("r"), 1);
  EXPECT_EQ(e.Var("b"), 12);  // the local moved up with its frame; DeleteStack(5) is FALSE
  EXPECT_FALSE(e.vars.FindItem("x1"));
  EXPECT_EQ(e.Var("a"), 0);   // b.ksb returned straight to the main page
  EXPECT_EQ(e.Var("c"), 1);
}

TEST(CallMan, ProgramCounterResetFromAHandler) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "not full");
    Env e;
    e.senders.live["s"] = 1;
    e.host.Add("main.ksb", "chain on\nLabel \"top\"\nCalc {a = a + 1}\nVarNew \"m\" int {1} auto\n"
                           "Wait {} {0}\nCalc {c = 1}\nLabel \"again\"\nCalc nochain {b = b + 1}\n");
    e.host.Add("h.ksb", std::string("chain on\nPCReset \"main.ksb\" 5 ") + (full ? "1" : "0") +
                            "\nCalc {r = r + 1}\n");
    e.cm->Start("main.ksb");
    e.cm->Step();
    ASSERT_EQ(e.cm->PC, 3);  // waiting for ever
    e.queue.Post(TSenderRef{"s", 1}, "h.kss", {}, 33);
    e.queue.Post(TSenderRef{"s", 1}, "other.kss", {}, 34);
    e.cm->Step();
    // The rest of the handler runs only when the reset is not full.
    EXPECT_EQ(e.Var("r"), full ? 0 : 1);
    EXPECT_EQ(e.Var("b"), 1);
    EXPECT_EQ(e.Var("c"), 0);
    EXPECT_EQ(e.Var("a"), 1);
    EXPECT_EQ(e.cm->StackCount(), 0);
    EXPECT_EQ(e.cm->Mode, 0);
    EXPECT_FALSE(e.vars.FindItem("m"));  // the main script's frame variables went
    // A full reset clears the whole queue; otherwise the event not yet started stays.
    EXPECT_EQ(e.queue.Count(), full ? 0 : 1);
  }
}

TEST(CallMan, ProgramCounterResetInTheMainScriptJumps) {
  Env e;
  e.host.Add("main.ksb", "chain on\nCall \"sub.ksb\" 0 \"\" [ ]\nCalc nochain {c = 1}\n");
  e.host.Add("sub.ksb", "chain on\nPCReset \"other.ksb\" 1 0\nCalc {a = 1}\n");
  e.host.Add("other.ksb", "chain on\nCalc {b = 5}\nCalc {b = b + 1}\n");
  e.cm->Start("main.ksb");
  e.cm->Step();
  // Not full and no handler: a jump in the called frame, which then returns.
  EXPECT_EQ(e.Var("a"), 0);
  EXPECT_EQ(e.Var("b"), 1);
  EXPECT_EQ(e.Var("c"), 1);
}

TEST(CallMan, ResetClearsTheTitleAndRestarts) {
  Env e;
  std::vector<std::string> order;
  e.cm->ResetHooks.screens = [&] { order.push_back("screens"); };
  e.cm->ResetHooks.tables = [&] { order.push_back("tables:" + std::to_string(e.vars.FindItem("a") != nullptr)); };
  e.cm->ResetHooks.history = [&] { order.push_back("history"); };
  e.host.Add("main.ksb",
             "chain on\n"
             "VarNew \"runs\" int {0} status\n"
             "Calc {runs = runs + 1}\n"
             "VarNew \"plain\" int {runs}\n"
             "If {runs < 3}\n"
             "  Reset \"main.ksb\" 0 0\n"
             "Reset \"none.ksb\" 0 0\n"   // no such page: passed over, nothing cleared
             "VarNew nochain \"done\" int {plain}\n");
  e.cm->Start("main.ksb");
  e.cm->Step();
  EXPECT_EQ(e.vars.FindItem("runs")->Value()->GetInt(), 3);
  EXPECT_EQ(e.vars.FindItem("plain")->Value()->GetInt(), 3);
  EXPECT_EQ(e.vars.FindItem("done")->Value()->GetInt(), 3);
  EXPECT_FALSE(e.vars.FindItem("a"));  // the test's own plain variables went with the first reset
  EXPECT_EQ(order, (std::vector<std::string>{"screens", "tables:0", "history", "screens", "tables:0", "history"}));
}

TEST(CallMan, ALoadedLevelOutOfRangeCannotHang) {
  Env e;
  e.host.Add("main.ksb", "Calc {a = a + 1}\nCalc {a = a + 1}\n");
  e.cm->Start("main.ksb");
  TMemoryStream s;
  e.cm->SaveState(s);
  std::vector<uint8_t> b = s.TakeBytes();
  // The level is the last int32 of a state without a begun command.
  for (int32_t level : {INT32_MAX, 1, -5}) {
    std::memcpy(b.data() + b.size() - 4, &level, 4);
    TMemoryStream m;
    m.WriteBuffer(b.data(), int64_t(b.size()));
    m.SetPosition(0);
    Env f;
    f.host.files = e.host.files;
    if (level < 2) {
      EXPECT_THROW(f.cm->LoadState(m, 140), EKestBadData);
      continue;
    }
    f.cm->LoadState(m, 140);
    f.cm->Mode = 3;  // a nested handler, as a damaged save may claim
    f.cm->Step();
    f.cm->Step();
    f.cm->Start("main.ksb");
    EXPECT_EQ(f.cm->Level, 2);
  }
}

// The main script's own commands run in a loop of their own while nothing is traced; the
// general pass of a frame step must leave the same state after every step.
TEST(CallMan, TheOwnCommandLoopAgreesWithTheGeneralPass) {
  struct Script {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pages;
    int closeAt = -1;  // the frame step before which the window is closed
  };
  const std::vector<Script> scripts = {
      {"loops", {{"main.ksb", "chain on\nWhileInit {a = 0}\nWhile {a < 40}\n  Continue {a == 3}\n"
                              "  Break {a == 30}\n  If {a % 2 == 0}\n    Calc {b = b + a}\n"
                              "  ElseIf {a % 3 == 0}\n    Calc {c = c + 1}\n  Else\n    Calc {r = r - 1}\n"
                              "WhileLoop {a = a + 1}\nCalc nochain {c = c * 100}\nCalc {b = 0}\n"}}},
      {"calls and jumps",
       {{"main.ksb", "chain on\nCall \"sub.ksb\" 0 \"r\" [ {a + 2} ]\nJump \"other.ksb\" 1 {r > 0}\nCalc {c = 9}\n"},
        {"sub.ksb", "chain on\nkind 1\nCalc {a = a + 1}\nCalc {@Result = a * 10 + @ParamCount}\nExit {a > 1}\n"
                    "Calc nochain {b = b + 1}\n"},
        {"other.ksb", "chain on\nCalc {c = 1}\nCalc {c = c + 1}\nCall \"sub.ksb\" 0 \"\" [ ]\n"
                      "Jump \"main.ksb\" 0 {c < 3}\nCalc {r = r + 1}\n"}}},
      {"errors, waits and the step limit",
       {{"main.ksb", "chain on\nCalc {a = a + 1}\nCalc {b = 1 / (a - a)}\nVarNew \"\" int {1} auto\nWait {} {30}\n"
                     "While {1}\n  Calc {c = c + 1}\n  Break {c % 700 == 0}\nWhileLoop\n"
                     "VarNew \"m\" int {5} auto\nCalc {r = m}\nVarDel \"m\"\nPCReset \"main.ksb\" 0 0\n"}}},
      {"terminate", {{"main.ksb", "chain on\nCalc {a = 1}\nTerminate\nCalc {a = 2}\n"}}},
      {"closing", {{"main.ksb", "chain on\nWait {} {30}\nWhile {a < 5}\n  Calc {b = b + a}\nWhileLoop {a = a + 1}\n"}}, 1},
  };
  struct Seen {
    std::vector<int32_t> vars;
    int32_t pc, stack, mode;
    std::string page;
    bool running, started, terminating;
    bool operator==(const Seen&) const = default;
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    std::vector<Seen> runs[2];
    for (bool own : {false, true}) {
      Env e;
      e.cm->Trace = nullptr;
      e.cm->OwnCommandLoop = own;
      e.cm->MaxPassesPerStep = 1000;
      for (const auto& [name, text] : script.pages) e.host.Add(name, text);
      e.cm->Start("main.ksb");
      for (int step = 0; step < 12; ++step) {
        if (step == script.closeAt) e.host.terminating = true;
        e.cm->Step();
        Seen s{{e.Var("a"), e.Var("b"), e.Var("c"), e.Var("r")}, e.cm->PC, e.cm->StackCount(), e.cm->Mode,
               e.cm->Page ? e.cm->Page->Name : "", e.cm->Running, e.cm->Started, e.host.terminating};
        runs[own].push_back(s);
      }
    }
    for (size_t k = 0; k < runs[0].size(); ++k) {
      SCOPED_TRACE("step " + std::to_string(k));
      EXPECT_EQ(runs[0][k].vars, runs[1][k].vars);
      EXPECT_TRUE(runs[0][k] == runs[1][k]) << "pc " << runs[0][k].pc << " / " << runs[1][k].pc;
    }
  }
}

TEST(TimerList, QueueOperations) {
  TTimerList q;
  TSenderRef a{"a", 1}, b{"b", 2};
  q.Post(a, "x.kss", {}, 33);
  q.Post(b, "y.kss", {"1"}, 34);
  q.Post(a, "z.kss", {}, 35);
  EXPECT_EQ(q.FindQueued(a, 35), 2);
  EXPECT_EQ(q.FindQueued(TSenderRef{"a", 9}, 35), -1);  // another object of that name
  q.FirstWaiting()->level = 1;
  EXPECT_EQ(q.FirstWaiting()->handler, "y.kss");
  q.RemoveWaitingOf(a);
  EXPECT_EQ(q.Count(), 2);
  q.RemoveStarted();
  ASSERT_EQ(q.Count(), 1);
  EXPECT_EQ(q.At(0).handler, "y.kss");
}

}  // namespace
}  // namespace kest
