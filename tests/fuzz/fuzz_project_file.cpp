// The project file and the installer's record: any bytes either read or raise a bad-data
// error; what reads writes back and reads again the same (the install set always in the
// 108 layout, the project in the layout of its own version). The same bytes as a game.ini:
// read, and edited as the settings dialog edits it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/projfile.h"
#include "shell/gameini.h"

using namespace kest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  {
    TMemoryStream m(bytes);
    TProjectSetting p;
    try {
      p.LoadFromStream(m);
    } catch (const EKestBadData&) {
      p = TProjectSetting();
    }
    TMemoryStream out;
    p.SaveToStream(out);
    out.SetPosition(0);
    TProjectSetting q;
    q.LoadFromStream(out);
    // Reals may hold NaN, which never compares equal; compare the bytes instead.
    TMemoryStream again;
    q.SaveToStream(again);
    if (again.Bytes() != out.Bytes()) std::abort();
  }
  {
    TMemoryStream m(bytes);
    TKestInstallSet s;
    try {
      s.LoadFromStream(m);
    } catch (const EKestBadData&) {
      s = TKestInstallSet();
    }
    TMemoryStream out;
    s.SaveToStream(out);
    out.SetPosition(0);
    TKestInstallSet t;
    t.LoadFromStream(out);
    t.version = s.version;
    if (!(t == s)) std::abort();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TGameIni g = ReadGameIni(text);
  if (g.DelayTime < 100 || g.DelayTime > 500 || g.DelayTime % 100 != 0) std::abort();
  // The settings dialog's edit of any game.ini: the two keys read back as written, every
  // other setting as it was, and a second edit changes nothing.
  std::string edited = SetIniValue(text, "Sound", "DirectSound", g.DirectSound ? "0" : "1");
  edited = SetIniValue(edited, "Sound", "DelayTime", "300");
  const TGameIni h = ReadGameIni(edited);
  if (h.DirectSound == g.DirectSound || h.DelayTime != 300 || h.UseWMP != g.UseWMP ||
      h.CDAudioFolder != g.CDAudioFolder || h.Scale != g.Scale)
    std::abort();
  if (SetIniValue(edited, "Sound", "DelayTime", "300") != edited) std::abort();
  return 0;
}
