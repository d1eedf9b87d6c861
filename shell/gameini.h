// game.ini: the machine's sound and video settings of a title, in Windows INI text.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sjis.h"

namespace kest {

// An INI text: [Section] lines, Key=Value lines; section and key names compare without
// case; blanks around names and values are dropped; the first of repeated keys counts;
// lines starting with ";" and lines without "=" are skipped.
class TIniText {
 public:
  explicit TIniText(std::string_view text);
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;
  // The value as an integer (decimal, or hex after "$" or "0x", with an optional sign,
  // within the int32 range), else the default.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  // True when the integer value is not 0.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
  }

 private:
  std::map<std::string, std::map<std::string, std::string, NoCaseLess>, NoCaseLess> sections_;
};

struct TGameIni {
  bool DirectSound = true;
  int32_t DelayTime = 500;  // 100 ... 500 in steps of 100
  bool UseWMP = false;
  // [Sound] CDAudioFolder=: where the CD tracks copied from the title's disc lie (a native
  // folder, relative to the folder of game.ini); "" for the default, "cdda" there.
  std::string CDAudioFolder;
  // [Video] Scale=: how a frame is enlarged in a bigger window or full screen ("smooth",
  // the default, or "integer"/"sharp").
  std::string Scale;
};

// The settings of a game.ini text; keys that are missing keep the defaults. DelayTime is
// truncated to a multiple of 100 and held within 100 ... 500.
TGameIni ReadGameIni(std::string_view text);
int32_t ClampDelayTime(int32_t ms);

// The folder a title's files are looked for in: the first title argument (a folder, or the
// folder of an archive), else the executable's folder. Absolute, native.
std::string TitleFolderOf(const std::vector<std::string>& titles, const std::string& exePath);

// Where game.ini is: in the title folder (any letter case), else beside the executable.
// When neither has one, `path` names the title folder's game.ini, where the settings
// dialog creates it.
struct TGameIniPlace {
  std::string path;
  bool exists = false;
};
TGameIniPlace LocateGameIni(const std::string& titleFolder, const std::string& exeFolder);

// A game.ini bigger than this is not read (its settings keep their defaults) nor rewritten.
constexpr size_t kMaxGameIniSize = size_t(1) << 20;
// Reads a whole settings file. False, with the reason in *error, when it cannot be read
// or is bigger than kMaxGameIniSize.
bool ReadIniFile(const std::string& path, std::string& text, std::string* error);

// An INI text with Key=Value set in [Section], everything else kept as it stands: other
// sections, keys, comments, their order and each line's own ending. The key is the first
// of its name among the sections of that name (the one readers take); its line keeps
// everything up to "=" and the blanks after it, and gets the new value. A section without
// entries gets the key right after its heading. A missing key is added after the last
// entry of the first section of that name, a missing section at the end; new lines end as
// the text's first line does (CR LF in a text without one).
std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value);

// Replaces a file's contents without ever leaving it half written: a new file beside it
// (same permissions), written and flushed to the device, then renamed over it. A link is
// followed: its target is replaced. False, with the reason in *error, on failure (the file
// is then as it was).
bool ReplaceFileAtomically(const std::string& path, std::string_view bytes, std::string* error);

}  // namespace kest
