/*
 * Exercises the headless host: scripted input and answers released as a virtual clock passes 15 ms
 * frame steps, its calendar, strict time parsing, the message-box log and button helpers, the kept
 * last frame, and the fake host's services. Each host is built from options holding a parsed
 * script, with machine services switched off and an optional log file.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/fake/fake_services.h"
#include "platform/headless/headless_host.h"

using namespace kest;

// A parse failure marks the test failed but still returns whatever was parsed.
static TInputScript Script(const char* text) {
  TInputScript s;
  std::string error;
  EXPECT_TRUE(ParseInputScript(text, s, &error)) << error;
  return s;
}

// Rewinds first, so everything written to the log so far is read from its start.
static std::string ReadAll(FILE* f) {
  std::string out;
  std::rewind(f);
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(Headless, EventsArriveWhenTheClockReachesTheirStep) {
  THeadlessOptions o;
  // Each WaitMs(15) below moves one step: move at 1, wheel then press at 2, nothing at 3, close at
  // 4.
  o.script = Script("1 move 3 4\n2 wheel up\n2 down left 9 9\n4 close\n");
  o.machineServices = false;
  auto host = MakeHeadlessHost(std::move(o));
  auto window = host->windows->CreateWindow(320, 240, "Kest");
  TInputEvent e;
  EXPECT_FALSE(window->PollEvent(e));  // step 0: before the first frame step
  host->clock->WaitMs(15);
  ASSERT_TRUE(window->PollEvent(e));
  EXPECT_EQ(e.kind, TEventKind::MouseMove);
  EXPECT_FALSE(window->PollEvent(e));
  host->clock->WaitMs(15);
  ASSERT_TRUE(window->PollEvent(e));
  EXPECT_EQ(e.kind, TEventKind::MouseWheel);
  // The wheel event carries the pointer position left by the step-1 move.
  EXPECT_EQ(e.x, 3);  // at the pointer's position
  EXPECT_EQ(e.y, 4);
  ASSERT_TRUE(window->PollEvent(e));
  EXPECT_EQ(e.kind, TEventKind::MouseDown);
  // A warp queues its own move event behind the already queued press.
  window->WarpMouse(20, 30);
  ASSERT_TRUE(window->PollEvent(e));
  EXPECT_EQ(e.kind, TEventKind::MouseMove);
  EXPECT_EQ(e.x, 20);
  host->clock->WaitMs(15);
  EXPECT_FALSE(window->PollEvent(e));  // nothing at step 3
  host->clock->WaitMs(15);
  ASSERT_TRUE(window->PollEvent(e));
  EXPECT_EQ(e.kind, TEventKind::Close);
}

TEST(Headless, VirtualClockMovesExactlyByTheWait) {
  TVirtualClock c;
  EXPECT_EQ(c.NowMs(), 0u);
  for (int i = 0; i < 1000; ++i) c.WaitMs(15);
  EXPECT_EQ(c.NowMs(), 15000u);
  // The step is elapsed milliseconds over 15: 15000 / 15 = 1000.
  EXPECT_EQ(HeadlessStep(c), 1000);
}

TEST(Headless, TheDateStartsAtAFixedMomentAndGoesOnWithTheVirtualClock) {
  TVirtualClock c;
  EXPECT_EQ(FormatCalendarTime(c.LocalTime()), kHeadlessStartTime);
  EXPECT_EQ(c.LocalTime().week, 5);  // 1 April 2004 was a Thursday
  c.WaitMs(15);
  c.Advance(1985);
  // Fields are year, month, day, weekday, hour, minute, second, millisecond; 15 + 1985 = 2000 ms
  // puts the time at second 2.
  EXPECT_EQ(c.LocalTime(), (TCalendarTime{2004, 4, 1, 5, 10, 0, 2, 0}));
  // Another start, over the end of a year, a leap day and a long run (the millisecond
  // counter wraps; the date does not).
  c.StartTimeAt(*ParseCalendarTime("1999-12-31T23:59:59"));
  c.WaitMs(1001);
  // One second and a millisecond past 23:59:59 crosses into the new year, at weekday 7.
  EXPECT_EQ(c.LocalTime(), (TCalendarTime{2000, 1, 1, 7, 0, 0, 0, 1}));
  c.StartTimeAt(*ParseCalendarTime("2000-02-28T12:00:00"));
  // Each wait is 43,200,000 ms, so the 100 waits total 4,320,000,000 ms, more than a 32-bit
  // counter holds; 28 February plus fifty days passes the leap day to 18 April.
  for (int i = 0; i < 100; ++i) c.WaitMs(86400000u / 2);  // fifty days
  EXPECT_EQ(FormatCalendarTime(c.LocalTime()), "2000-04-18T12:00:00");
  // The calendar ends with the year 9999.
  c.StartTimeAt(*ParseCalendarTime("9999-12-31T23:59:59"));
  c.WaitMs(5000);
  // Past the last second the date stops at its final millisecond instead of rolling over.
  EXPECT_EQ(c.LocalTime(), (TCalendarTime{9999, 12, 31, 6, 23, 59, 59, 999}));
}

TEST(Headless, CalendarTimesAreReadStrictly) {
  // Only the exact YYYY-MM-DDTHH:MM:SS form with digits, a year from 1, real month lengths
  // including the leap rule for 2100, hours below 24 and minutes and seconds below 60 is accepted.
  for (const char* bad : {"", "2004-04-01", "2004-04-01 10:00:00", "2004-4-01T10:00:00", "0000-01-01T00:00:00",
                          "2004-13-01T10:00:00", "2004-04-31T10:00:00", "2100-02-29T10:00:00", "2004-04-01T24:00:00",
                          "2004-04-01T10:60:00", "2004-04-01T10:00:60", "2004-04-01T10:00:0x", "+004-04-01T10:00:00"})
    EXPECT_FALSE(ParseCalendarTime(bad)) << bad;
  // Weekday 2 is Monday, so the count starts at 1 for Sunday; parsed times carry millisecond 0.
  EXPECT_EQ(ParseCalendarTime("0001-01-01T00:00:00"), (TCalendarTime{1, 1, 1, 2, 0, 0, 0, 0}));  // a Monday
  EXPECT_EQ(ParseCalendarTime("2024-02-29T23:59:59"), (TCalendarTime{2024, 2, 29, 5, 23, 59, 59, 0}));
}

TEST(Headless, MessageBoxesAnswerFromTheScriptElseTheirDefaultAndAreLogged) {
  FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  THeadlessOptions o;
  o.script = Script("2 answer NO\n3 answer RETRY\n");
  o.machineServices = false;
  o.log = log;
  auto host = MakeHeadlessHost(std::move(o));
  TMessageBoxes& boxes = *host->messageBoxes;
  const std::string text = "\x95\x5C\x8E\xA6";  // 表示
  host->clock->WaitMs(15);  // step 1: no answer yet, so the default button
  // With no answer the first button, YES, is taken.
  EXPECT_EQ(boxes.Show(kCaptionWarning, text, TMsgButtons::YesNo, TMsgIcon::Question), IDYES);
  // A default index of 2 picks the third button, CANCEL.
  EXPECT_EQ(boxes.Show(kCaptionWarning, text, TMsgButtons::YesNoCancel, TMsgIcon::Question, 2), IDCANCEL);
  host->clock->WaitMs(15);  // step 2
  EXPECT_EQ(boxes.Show(kCaptionInformation, text, TMsgButtons::YesNo, TMsgIcon::Information), IDNO);
  host->clock->WaitMs(15);  // step 3: RETRY is no button of an OK box
  EXPECT_EQ(boxes.Show(kCaptionWarning, "x", TMsgButtons::Ok, TMsgIcon::Warning), IDOK);
  const std::string logged = ReadAll(log);
  std::fclose(log);
  // Each line gives the step, the bracketed caption, the text converted into the log's encoding,
  // the button set, the icon, and the answer with its source.
  EXPECT_NE(logged.find("message box at step 1 [\xE8\xAD\xA6\xE5\x91\x8A] \xE8\xA1\xA8\xE7\xA4\xBA (YESNO, question) -> YES (default)"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("[\xE6\x83\x85\xE5\xA0\xB1]"), std::string::npos);  // 情報
  EXPECT_NE(logged.find("-> NO (scripted)"), std::string::npos);
  EXPECT_NE(logged.find("-> OK (default; the scripted RETRY is not among its buttons)"), std::string::npos) << logged;
}

TEST(Headless, WindowKeepsTheLastFrame) {
  auto host = MakeHeadlessHost({});
  auto window = host->windows->CreateWindow(4, 2, "Kest");
  EXPECT_TRUE(window->LastFrame().Empty());
  // A frame of another size than the window, rows 3 pixels apart.
  const uint32_t px[] = {1, 2, 99, 3, 4, 99};
  // The frame is passed as pixels, width, height and row pitch; the kept copy packs rows tightly,
  // dropping the 99 padding.
  window->Present({px, 2, 2, 3});
  EXPECT_EQ(window->LastFrame().width, 2);
  EXPECT_EQ(window->LastFrame().pixels, (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(MessageBox, ButtonSetsDefaultsAndEscape) {
  EXPECT_EQ(MsgButtonAnswers(TMsgButtons::YesNoCancel), (std::vector<int>{IDYES, IDNO, IDCANCEL}));
  EXPECT_EQ(MsgButtonAnswers(TMsgButtons::RetryCancel), (std::vector<int>{IDRETRY, IDCANCEL}));
  EXPECT_EQ(MsgDefaultAnswer(TMsgButtons::OkCancel, 1), IDCANCEL);
  // An index outside the button list, high or negative, falls back to the first button.
  EXPECT_EQ(MsgDefaultAnswer(TMsgButtons::OkCancel, 5), IDOK);  // out of range: the first
  EXPECT_EQ(MsgDefaultAnswer(TMsgButtons::OkCancel, -1), IDOK);
  EXPECT_EQ(MsgEscapeAnswer(TMsgButtons::Ok), IDOK);
  // Escape answers NO when a set has no CANCEL, and the only button of an OK box.
  EXPECT_EQ(MsgEscapeAnswer(TMsgButtons::YesNo), IDNO);
  EXPECT_EQ(MsgEscapeAnswer(TMsgButtons::YesNoCancel), IDCANCEL);
  EXPECT_EQ(MsgEscapeAnswer(TMsgButtons::RetryCancel), IDCANCEL);
  // Pins the numeric values of the answers.
  EXPECT_EQ(IDOK, 1);
  EXPECT_EQ(IDCANCEL, 2);
  EXPECT_EQ(IDRETRY, 4);
  EXPECT_EQ(IDYES, 6);
  EXPECT_EQ(IDNO, 7);
}

TEST(FakeHost, SetsUpAMachine) {
  TFakeHost f = MakeFakeHost();
  f.drives->Add("/", TDriveKind::Fixed).Add("/media/cdrom", TDriveKind::CdRom, "GAMEDISC");
  // The longest matching mount wins, so the CD-ROM path beats the root drive.
  EXPECT_EQ(f.host->drives->DriveOf("/media/cdrom/kestplay").kind, TDriveKind::CdRom);
  EXPECT_EQ(f.host->drives->DriveOf("/home/u/game").kind, TDriveKind::Fixed);
  f.folders->notWritable.insert("/games");
  EXPECT_FALSE(f.host->folders->IsWritable("/games/title"));
  // "/gamesave" stays writable, so blocking matches whole path components, not a string prefix.
  EXPECT_TRUE(f.host->folders->IsWritable("/gamesave"));
  // A second lock sharing the same table stands for another instance.
  TFakeInstanceLock second(f.instanceLock->Table());
  EXPECT_EQ(f.host->instanceLock->TryAcquire("A"), TLockResult::Acquired);
  EXPECT_EQ(second.TryAcquire("A"), TLockResult::Held);
  f.host->instanceLock->Release();
  EXPECT_EQ(second.TryAcquire("A"), TLockResult::Acquired);
  f.instanceLock->failToCreate = true;
  EXPECT_EQ(f.host->instanceLock->TryAcquire("B"), TLockResult::Unavailable);
  f.messageBoxes->answers = {IDNO};
  EXPECT_EQ(f.host->messageBoxes->Show("c", "t", TMsgButtons::YesNo, TMsgIcon::Question), IDNO);
  // Once the scripted answers are used up, the box gives its default, YES.
  EXPECT_EQ(f.host->messageBoxes->Show("c", "t", TMsgButtons::YesNo, TMsgIcon::Question), IDYES);
  ASSERT_EQ(f.messageBoxes->shown.size(), 2u);
  f.shellOpen->result = false;
  EXPECT_FALSE(f.host->shellOpen->Open("http://example.invalid/"));
  // The open is recorded even when it is made to fail.
  EXPECT_EQ(f.shellOpen->opened.size(), 1u);
  f.registry->readOnly = true;
  EXPECT_FALSE(f.host->registry->WriteString("k", "n", "v"));
}
