/*
 * Parses the player's command-line arguments into TPlayerOptions and keeps the usage text that
 * describes them. ParseCommandLine walks the arguments in order: anything not starting with "-" is
 * a title, options take values either after "=" or as the next argument, and the first bad option
 * stops parsing with a message.
 */
#include "shell/command_line.h"

#include <climits>

#include "common/sjis.h"

namespace kest {

// The same text serves "--help" and, presumably, error output.
const char* PlayerUsage() {
  return "usage: kestplay [TITLE ...] [options]\n"
         "  --config            open the settings dialog of the title (also \"/config\")\n"
         "  --headless          no window, no sound device, virtual clock (15 ms a frame step)\n"
         "  --frames N          stop after N frame steps\n"
         "  --screenshot F.png  write the last presented frame\n"
         "  --input F           scripted input (runs headless)\n"
         "  --seed N            fixed random seed\n"
         "  --date YYYY-MM-DDTHH:MM:SS\n"
         "                      the date and time the title's clock starts at; they go on with\n"
         "                      the player's clock (headless runs start at 2004-04-01T10:00:00)\n"
         "  --log F             the interpreter's trace lines\n"
         "  --dump-vars F       on exit: every variable, \"name<TAB>kind<TAB>value\" (UTF-8)\n"
         "  --audio-out F.wav   everything the mixer produced during the run (PCM 16-bit,\n"
         "                      stereo, 44,100 Hz); exact to the sample in headless runs\n"
         "  --save-dir DIR      keep save.dat (game saves, status record) in DIR, made when\n"
         "                      missing, in place of the title's folder\n"
         "  --voice             speak the text of each message page (F10 switches it)\n"
         "  --trace             print each start-up and shutdown step\n"
         "  --help              print this text\n";
}

// Digits only, with no sign or spaces, from 1 to INT_MAX. At most 10 digits are read into a long
// long, so the range check cannot overflow.
static bool ParseCount(const std::string& s, int& out) {
  if (s.empty() || s.size() > 10) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > INT_MAX) return false;
  out = int(v);
  return true;
}

// out is reset first, so options never leak from an earlier call. An error stops parsing and
// leaves out partly filled. Help returns at once, before any later arguments are read.
TCommandLineResult ParseCommandLine(const std::vector<std::string>& args, TPlayerOptions& out, std::string* error) {
  out = TPlayerOptions{};
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return TCommandLineResult::Error;
  };
  bool onlyTitles = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // After "--", a lone "-", an empty argument or anything without a leading dash is a title.
    // "/config" (matched with SameText) sets config and is never taken as a title.
    if (onlyTitles || a.empty() || a[0] != '-' || a == "-") {
      if (SameText(a, "/config")) out.config = true;  // never a title, as on the old player
      else out.titles.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyTitles = true;
      continue;
    }
    if (a == "--help" || a == "-h") return TCommandLineResult::Help;
    std::string name = a, value;
    bool hasValue = false;
    // Only "--" options may carry "=value", so "--frames=5" and "--frames 5" are alike. A "-x=1"
    // keeps its whole text as the name and fails as unknown.
    if (const size_t eq = a.find('='); eq != std::string::npos && a.compare(0, 2, "--") == 0) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      hasValue = true;
    }
    // Takes the next argument as the value when there was no "=", even if that argument starts
    // with a dash. It fails only at the end of the list.
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    if (name == "--config") {
      if (hasValue) return fail("--config takes no value");
      out.config = true;
    } else if (name == "--headless") {
      if (hasValue) return fail("--headless takes no value");
      out.headless = true;
    } else if (name == "--frames") {
      if (!takeValue()) return fail("--frames needs a number");
      if (!ParseCount(value, out.frames)) return fail("--frames needs a whole number from 1 up, not \"" + value + "\"");
    } else if (name == "--voice") {
      if (hasValue) return fail("--voice takes no value");
      out.voice = true;
    } else if (name == "--trace") {
      if (hasValue) return fail("--trace takes no value");
      out.trace = true;
    } else if (name == "--seed") {
      if (!takeValue()) return fail("--seed needs a number");
      bool ok = !value.empty() && value.size() <= 10;
      uint64_t v = 0;
      // The running value is checked against UINT32_MAX after each digit, so "4294967296" fails
      // while "4294967295" passes. 0 is allowed, unlike --frames.
      for (char c : value) ok = ok && c >= '0' && c <= '9' && (v = v * 10 + uint64_t(c - '0')) <= UINT32_MAX;
      if (!ok) return fail("--seed needs a whole number from 0 to 4294967295, not \"" + value + "\"");
      out.seeded = true;
      out.seed = uint32_t(v);
    } else if (name == "--date") {
      if (!takeValue()) return fail("--date needs a date and time, YYYY-MM-DDTHH:MM:SS");
      // The value must be a possible calendar time; anything ParseCalendarTime rejects fails the
      // parse.
      out.date = ParseCalendarTime(value);
      if (!out.date) return fail("--date needs a possible date and time as YYYY-MM-DDTHH:MM:SS, not \"" + value + "\"");
    } else if (name == "--log") {
      if (!takeValue() || value.empty()) return fail("--log needs a file name");
      out.log = value;
    } else if (name == "--audio-out") {
      if (!takeValue() || value.empty()) return fail("--audio-out needs a file name");
      out.audioOut = value;
    } else if (name == "--dump-vars") {
      if (!takeValue() || value.empty()) return fail("--dump-vars needs a file name");
      out.dumpVars = value;
    } else if (name == "--save-dir") {
      if (!takeValue() || value.empty()) return fail("--save-dir needs a folder");
      out.saveDir = value;
    } else if (name == "--screenshot" || name == "--input") {
      // One branch serves both options; the error message uses the option's own name.
      if (!takeValue() || value.empty()) return fail(name + " needs a file name");
      (name == "--input" ? out.input : out.screenshot) = value;
    } else {
      return fail("unknown option \"" + name + "\"");
    }
  }
  return TCommandLineResult::Run;
}

}  // namespace kest
