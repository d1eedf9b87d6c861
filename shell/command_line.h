// The player's command line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace kest {

struct TPlayerOptions {
  std::vector<std::string> titles;  // title folders or archives, as given
  bool headless = false;
  int frames = 0;  // stop after this many frame steps; 0: run until closed
  std::string screenshot;
  std::string input;
  bool seeded = false;  // --seed given
  uint32_t seed = 0;
  bool trace = false;   // print the start-up and shutdown steps
  std::string log;      // the interpreter's trace log
  std::string dumpVars; // every variable, written when the run ends
  // --date: where the title's date and time start (headless runs start at
  // kHeadlessStartTime without it); they go on with the player's clock.
  std::optional<TCalendarTime> date;
  std::string audioOut; // everything the mixer produced, written as a WAV file
  std::string saveDir;  // the folder of save.dat in place of the title's own
  // --config, or "/config" among the titles (any letter case; taken out of the list):
  // only the settings dialog opens.
  bool config = false;
  bool voice = false;  // --voice: self-voicing from the start
};

enum class TCommandLineResult { Run, Help, Error };

// Reads the arguments after the program name. Words starting with "--" are options, never
// titles (after a lone "--" every word is a title). Options take their value as the next
// word or after "=". On Error, *error says why.
TCommandLineResult ParseCommandLine(const std::vector<std::string>& args, TPlayerOptions& out, std::string* error);

// The usage text (only the options that work).
const char* PlayerUsage();

}  // namespace kest
