/*
 * Parses a text script into three lists sorted by step: input events, message-box answers and
 * chooser files. Each line reads "STEP COMMAND ARGS"; blank lines and lines whose first word
 * begins with '#' are skipped. Any error gives "line N: why" and leaves the output empty.
 * TInputReplay then hands out entries whose step has been reached, each one only once, through a
 * separate cursor for each list.
 */
#include "platform/headless/input_script.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

#include "common/sjis.h"
#include "platform/message_box.h"
#include "platform/vkeys.h"

namespace kest {

namespace {

// Takes an optional sign followed by digits only; "-" alone or "1x" fails. Rejecting anything past
// INT_MAX while accumulating prevents overflow, which also makes -2147483648 fail: the lowest
// value accepted is -INT_MAX.
bool ParseInt(std::string_view s, int& out) {
  if (s.empty()) return false;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > INT_MAX) return false;
  }
  out = int(neg ? -v : v);
  return true;
}

// Compared after FoldCase, so the accepted spellings are left, right and middle in whatever form
// FoldCase maps them to.
bool ParseButton(std::string_view s, TMouseButton& b) {
  const std::string f = FoldCase(s);
  if (f == "left") b = TMouseButton::Left;
  else if (f == "right") b = TMouseButton::Right;
  else if (f == "middle") b = TMouseButton::Middle;
  else return false;
  return true;
}

// Key messages carry the common code of Shift, Control and Alt; the side goes beside it.
TInputEvent KeyEvent(TEventKind kind, int vk) {
  // VK_SHIFT becomes vk VK_SHIFT with sided VK_LSHIFT, so the generic names count as the left key.
  // VK_RSHIFT becomes vk VK_SHIFT with sided VK_RSHIFT. Every other key has the same code in both
  // fields.
  int common = vk, sided = vk;
  switch (vk) {
    case VK_SHIFT: sided = VK_LSHIFT; break;
    case VK_CONTROL: sided = VK_LCONTROL; break;
    case VK_MENU: sided = VK_LMENU; break;
    case VK_LSHIFT: case VK_RSHIFT: common = VK_SHIFT; break;
    case VK_LCONTROL: case VK_RCONTROL: common = VK_CONTROL; break;
    case VK_LMENU: case VK_RMENU: common = VK_MENU; break;
  }
  return TInputEvent::Key(kind, common, sided);
}

// Splits on spaces and tabs. restOfLineAfterSecond becomes the start of the third word, so that
// text arguments keep their inner spacing; it stays at line.size() when there are fewer than three
// words. For "5 text hi  there" it points at "hi", and the rest of the line is "hi  there".
std::vector<std::string_view> Words(std::string_view line, size_t& restOfLineAfterSecond) {
  std::vector<std::string_view> w;
  size_t i = 0;
  restOfLineAfterSecond = line.size();
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    if (w.size() == 2 && restOfLineAfterSecond == line.size()) restOfLineAfterSecond = i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    w.push_back(line.substr(start, i - start));
  }
  return w;
}

// The lookup compares the folded name against all ten entries; an unknown name leaves b untouched
// and answers false.
bool ParsePadButton(std::string_view s, TPadButton& b) {
  static const struct {
    const char* name;
    TPadButton button;
  } kNames[] = {{"a", TPadButton::A},         {"b", TPadButton::B},         {"x", TPadButton::X},
                {"y", TPadButton::Y},         {"start", TPadButton::Start}, {"back", TPadButton::Back},
                {"up", TPadButton::Up},       {"down", TPadButton::Down},   {"left", TPadButton::Left},
                {"right", TPadButton::Right}};
  const std::string f = FoldCase(s);
  for (const auto& n : kNames)
    if (f == n.name) {
      b = n.button;
      return true;
    }
  return false;
}

// The game controller's lines: pad, paddown, padup, stick. Answers false for another
// command; *why is set when the line is one of them but wrong.
bool ParsePadLine(const std::string& cmd, const std::vector<std::string_view>& args, int step,
                  std::vector<TScriptedEvent>& out, std::string& why) {
  // "pad" presses at the step and releases at the next one; "paddown" and "padup" each give a
  // single event.
  if (cmd == "pad" || cmd == "paddown" || cmd == "padup") {
    TPadButton b = TPadButton::None;
    if (args.size() != 1 || !ParsePadButton(args[0], b)) {
      why = cmd + " takes a button: a, b, x, y, start, back, up, down, left or right";
      return true;
    }
    out.push_back({step, TInputEvent::Pad(cmd == "padup" ? TEventKind::PadUp : TEventKind::PadDown, b)});
    if (cmd == "pad") out.push_back({step + 1, TInputEvent::Pad(TEventKind::PadUp, b)});
    return true;
  }
  // Plugging reports a fixed controller name; unplugging carries no text.
  if (cmd == "padplug" || cmd == "padunplug") {
    if (args.size() != 0) {
      why = cmd + " takes no arguments";
      return true;
    }
    TInputEvent e = TInputEvent::Of(cmd == "padplug" ? TEventKind::PadAdded : TEventKind::PadRemoved);
    if (cmd == "padplug") e.text = "scripted game controller";
    out.push_back({step, e});
    return true;
  }
  // Both axes are set at the same step, X before Y, and each is checked against the 16-bit axis
  // range.
  if (cmd == "stick") {
    int x = 0, y = 0;
    if (args.size() != 2 || !ParseInt(args[0], x) || !ParseInt(args[1], y) || x < -32768 || x > 32767 ||
        y < -32768 || y > 32767) {
      why = "stick takes X Y, each -32768 ... 32767";
      return true;
    }
    out.push_back({step, TInputEvent::Axis(TPadAxis::LeftX, x)});
    out.push_back({step, TInputEvent::Axis(TPadAxis::LeftY, y)});
    return true;
  }
  // False sends the caller on to report an unknown command.
  return false;
}

}  // namespace

// The output is reset both at the start and on failure, so a partial parse never leaks out. Line
// numbers start at 1, and a trailing CR is stripped so CRLF files parse.
bool ParseInputScript(std::string_view text, TInputScript& out, std::string* error) {
  out = TInputScript{};
  size_t pos = 0;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    out = TInputScript{};
    return false;
  };
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t rest = 0;
    const std::vector<std::string_view> w = Words(line, rest);
    // Indexing w[0][0] is always in range because Words never yields an empty word.
    if (w.empty() || w[0][0] == '#') continue;
    int step = 0;
    // Step INT_MAX is refused because click, key and pad add an event at step + 1.
    if (!ParseInt(w[0], step) || step < 1 || step == INT_MAX) return fail("a frame step (1 or more) must come first");
    if (w.size() < 2) return fail("a command must follow the step");
    const std::string cmd = FoldCase(w[1]);
    const size_t argc = w.size() - 2;
    auto arg = [&](size_t i) { return w[2 + i]; };
    auto add = [&](int s, TInputEvent e) { out.events.push_back({s, std::move(e)}); };
    // "click" becomes a press at the step and a release at the next step.
    if (cmd == "move" || cmd == "down" || cmd == "up" || cmd == "click") {
      const bool withButton = cmd != "move";
      if (argc != (withButton ? 3u : 2u)) return fail(cmd + " takes " + (withButton ? "BUTTON X Y" : "X Y"));
      TMouseButton b = TMouseButton::None;
      if (withButton && !ParseButton(arg(0), b)) return fail("button must be left, right or middle");
      int x, y;
      if (!ParseInt(arg(withButton ? 1 : 0), x) || !ParseInt(arg(withButton ? 2 : 1), y))
        return fail("coordinates must be whole numbers");
      if (cmd == "move") add(step, TInputEvent::Mouse(TEventKind::MouseMove, x, y));
      else if (cmd == "down") add(step, TInputEvent::Mouse(TEventKind::MouseDown, x, y, b));
      else if (cmd == "up") add(step, TInputEvent::Mouse(TEventKind::MouseUp, x, y, b));
      else {
        add(step, TInputEvent::Mouse(TEventKind::MouseDown, x, y, b));
        add(step + 1, TInputEvent::Mouse(TEventKind::MouseUp, x, y, b));
      }
    } else if (cmd == "wheel") {
      // Count is 1 ... 1000 and defaults to 1. Up gives a positive wheel value and down a negative
      // one, so "wheel down 3" gives -3.
      if (argc < 1 || argc > 2) return fail("wheel takes up|down [COUNT]");
      const std::string dir = FoldCase(arg(0));
      if (dir != "up" && dir != "down") return fail("wheel goes up or down");
      int count = 1;
      if (argc == 2 && (!ParseInt(arg(1), count) || count < 1 || count > 1000)) return fail("wheel count must be 1 ... 1000");
      TInputEvent e = TInputEvent::Of(TEventKind::MouseWheel);
      e.wheel = dir == "up" ? count : -count;
      add(step, e);
    } else if (cmd == "keydown" || cmd == "keyup" || cmd == "key") {
      if (argc != 1) return fail(cmd + " takes one key");
      const int vk = VkFromName(arg(0));
      if (vk == 0) return fail("unknown key \"" + std::string(arg(0)) + "\"");
      if (cmd == "keyup") add(step, KeyEvent(TEventKind::KeyUp, vk));
      else add(step, KeyEvent(TEventKind::KeyDown, vk));
      if (cmd == "key") add(step + 1, KeyEvent(TEventKind::KeyUp, vk));
    } else if (cmd == "text") {
      if (argc < 1) return fail("text takes the text to type");
      TInputEvent e = TInputEvent::Of(TEventKind::Text);
      // The text is everything from the third word to the end of the line, inner spaces included,
      // converted to CP932.
      e.text = Utf8ToCp932(line.substr(rest));
      add(step, e);
    } else if (cmd == "compose") {
      // The input method's composition so far, the caret at its end; none ends it.
      TInputEvent e = TInputEvent::Of(TEventKind::Composition);
      // The caret is a byte offset into the CP932 text, so two double-byte characters put it at 4.
      if (argc >= 1) e.text = Utf8ToCp932(line.substr(rest));
      e.caret = int(e.text.size());
      add(step, e);
    } else if (cmd == "close" || cmd == "activate" || cmd == "deactivate") {
      if (argc != 0) return fail(cmd + " takes no arguments");
      add(step, TInputEvent::Of(cmd == "close" ? TEventKind::Close
                                : cmd == "activate" ? TEventKind::Activate : TEventKind::Deactivate));
    } else if (cmd == "answer") {
      if (argc != 1) return fail("answer takes OK, CANCEL, YES, NO, RETRY, NOTOALL or YESTOALL");
      // MsgAnswerFromName answers 0 for an unknown name.
      const int a = MsgAnswerFromName(arg(0));
      if (!a) return fail("answer must be OK, CANCEL, YES, NO, RETRY, NOTOALL or YESTOALL");
      out.answers.push_back({step, a});
    } else if (cmd == "file") {
      if (argc < 1) return fail("file takes the path the chooser answers");
      // The path is the rest of the line as written, spaces included.
      out.files.push_back({step, true, std::string(line.substr(rest))});
    } else if (cmd == "nofile") {
      if (argc != 0) return fail("nofile takes no arguments");
      out.files.push_back({step, false, std::string()});
    } else if (std::string why; ParsePadLine(cmd, {w.begin() + 2, w.end()}, step, out.events, why)) {
      if (!why.empty()) return fail(why);
    } else {
      return fail("unknown command \"" + std::string(w[1]) + "\"");
    }
  }
  // Sorting is needed because click, key and pad add events for step + 1 ahead of later lines.
  // Sorting is stable so that lines sharing a step keep their order: "5 click" followed by "5
  // move" yields down, move, then up at step 6.
  std::stable_sort(out.events.begin(), out.events.end(),
                   [](const TScriptedEvent& a, const TScriptedEvent& b) { return a.step < b.step; });
  std::stable_sort(out.answers.begin(), out.answers.end(),
                   [](const TScriptedAnswer& a, const TScriptedAnswer& b) { return a.step < b.step; });
  std::stable_sort(out.files.begin(), out.files.end(),
                   [](const TScriptedFile& a, const TScriptedFile& b) { return a.step < b.step; });
  return true;
}

// Binary mode keeps any CRs, which the parser strips itself. Parse errors are prefixed with the
// path.
bool LoadInputScript(const std::string& path, TInputScript& out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  if (!ParseInputScript(s.str(), out, error)) {
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

// Hands out, in order, every event due by this step, including any whose step has already passed
// without being taken.
void TInputReplay::TakeEvents(int step, std::vector<TInputEvent>& out) {
  while (nextEvent_ < script_.events.size() && script_.events[nextEvent_].step <= step)
    out.push_back(script_.events[nextEvent_++].event);
}

// At most one answer per call, and 0 when none is due.
int TInputReplay::TakeAnswer(int step) {
  if (nextAnswer_ < script_.answers.size() && script_.answers[nextAnswer_].step <= step)
    return script_.answers[nextAnswer_++].answer;
  return 0;
}

// At most one file line per call; nothing when none is due.
std::optional<TScriptedFile> TInputReplay::TakeFile(int step) {
  if (nextFile_ < script_.files.size() && script_.files[nextFile_].step <= step) return script_.files[nextFile_++];
  return std::nullopt;
}

}  // namespace kest
