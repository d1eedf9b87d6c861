/*
 * Reads and writes the project file record and the installer record. Each reader fills a fresh
 * object and assigns it only at the end, so a throw part-way leaves the target unchanged. Counts
 * go through ReadCount, which refuses a count the remaining bytes cannot hold before anything is
 * allocated. Versions decide which optional fields are present: the project record tests its
 * version field at each field, while the installer record walks a layout table whose entries give
 * the first version with each field.
 */
#include "engine/projfile.h"

#include "common/sjis.h"
#include "vfs/records.h"

namespace kest {

EProjectVersion::EProjectVersion()
    // このバージョンには対応していません
    : EKestBadData("\x82\xB1\x82\xCC\x83\x6F\x81\x5B\x83\x57\x83\x87\x83\x93\x82\xC9\x82\xCD\x91\xCE\x89\x9E\x82"
                   "\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1") {}

namespace {

// "レコードの件数が不正です" (a count of the record is wrong): a count the remaining bytes
// cannot hold.
constexpr const char* kMsgBadCount =
    "\x83\x8C\x83\x52\x81\x5B\x83\x68\x82\xCC\x8C\x8F\x90\x94\x82\xAA\x95\x73\x90\xB3\x82\xC5\x82\xB7";

// A count read from a record: negative counts read as none; a count that the remaining
// bytes cannot hold (each element takes at least minBytes) is damage.
int32_t ReadCount(TStream& s, int64_t minBytes) {
  const int32_t n = ReadInt(s);
  // Zero and negative counts both give an empty list rather than an error.
  if (n <= 0) return 0;
  // Dividing instead of multiplying cannot overflow. For example, with 20 bytes left and minBytes
  // 8 at most 2 elements fit, so a count of 3 throws.
  if (int64_t(n) > s.Remaining() / minBytes) throw EKestBadData(kMsgBadCount);
  return n;
}

}  // namespace

void TParamData::LoadFromStream(TStream& s) {
  kind = ReadByte(s);
  name = ReadString(s);
  // The kind decides which value follows; an unknown kind reads only the kind and the name, so the
  // next read starts right after the name.
  switch (kind) {
    case PT_INT: intValue = ReadInt(s); break;
    case PT_FLOAT: floatValue = ReadReal(s); break;
    case PT_BOOL: boolValue = ReadBool(s); break;
    case PT_STR: strValue = ReadString(s); break;
    default: break;
  }
}

void TParamData::SaveToStream(TStream& s) const {
  WriteByte(s, kind);
  WriteString(s, name);
  switch (kind) {
    case PT_INT: WriteInt(s, intValue); break;
    case PT_FLOAT: WriteReal(s, floatValue); break;
    case PT_BOOL: WriteBool(s, boolValue); break;
    case PT_STR: WriteString(s, strValue); break;
    default: break;
  }
}

std::string IncludeTrailingBackslash(const std::string& s) {
  // IsCharStart keeps a backslash byte that is the second byte of a double-byte character from
  // counting as a trailing backslash.
  if (!s.empty() && s.back() == '\\' && IsCharStart(s, s.size() - 1)) return s;
  return s + "\\";
}

int32_t TFolderDiskList::Find(const std::string& folder) const {
  // Both sides get a trailing backslash, so "a\b" matches "A\B\"; the list is scanned in order and
  // the first match wins.
  const std::string key = IncludeTrailingBackslash(folder);
  for (const TItem& it : items)
    if (SameText(IncludeTrailingBackslash(it.folder), key)) return it.disc;
  return -1;
}

int32_t TFolderDiskList::DiscOf(const std::string& name) const {
  std::string n = name;
  // Trace for "snd\bgm\a.ogg": it tries the whole name, then "snd\bgm", then "snd"; with no cut
  // left n becomes empty and 0 is returned.
  while (!n.empty()) {
    const int32_t d = Find(n);
    if (d >= 0) return d;
    // Cut the last path element: from the last single-byte "\" to the end.
    size_t cut = std::string::npos;
    // Stepping with NextChar skips the second bytes of double-byte characters, so only real
    // backslashes become cut points.
    for (size_t i = 0; i < n.size(); i = NextChar(n, i))
      if (n[i] == '\\') cut = i;
    n.resize(cut == std::string::npos ? 0 : cut);
  }
  return 0;
}

void TFolderDiskList::LoadFromStream(TStream& s) {
  items.clear();
  // An item is at least a string length and a disc integer, hence 8 bytes as the minimum.
  const int32_t n = ReadCount(s, 8);
  for (int32_t i = 0; i < n; ++i) {
    TItem it;
    it.folder = ReadString(s);
    it.disc = ReadInt(s);
    items.push_back(std::move(it));
  }
}

void TFolderDiskList::SaveToStream(TStream& s) const {
  WriteInt(s, int32_t(items.size()));
  for (const TItem& it : items) {
    WriteString(s, it.folder);
    WriteInt(s, it.disc);
  }
}

void TProjectSetting::LoadFromStream(TStream& s) {
  TProjectSetting r;  // filled completely before anything is replaced
  r.version = ReadInt(s);
  // Any version up to kVersion is accepted. Fields that a version lacks are not read, so the byte
  // layout shifts with the version.
  if (r.version > kVersion) throw EProjectVersion();
  const int32_t v = r.version;
  r.title = ReadString(s);
  r.width = ReadInt(s);
  r.height = ReadInt(s);
  r.fullWidth = ReadInt(s);
  r.fullHeight = ReadInt(s);
  r.startPage = ReadString(s);
  if (v >= 110) r.exitPage = ReadString(s);
  r.registryKey = ReadString(s);
  r.imageSeed = ReadInt(s);
  // The thresholds mix > and >=; SaveToStream uses the same ones, so a record written at a version
  // reads back at that version. Fields that are skipped keep the defaults of r, e.g. soundExts
  // stays kOldSoundExts for a version-108 file.
  if (v > 103) r.storeStatus = ReadBool(s);
  if (v >= 106) r.unusedFlag = ReadBool(s);
  if (v >= 109) r.soundExts = ReadString(s);
  if (v > 112) r.pauseWhenInactive = ReadBool(s);
  if (v >= 114) r.needFirstDisc = ReadBool(s);
  r.discPrompt = ReadString(s);
  r.quitPrompt = ReadString(s);
  const int32_t n = ReadCount(s, 5);  // a kind byte and a name length at least
  // ReadCount bounds the count by the bytes left; kMaxVars adds a fixed cap, so a count the bytes
  // could hold is still refused above it.
  if (n > kMaxVars) throw EKestBadData(kMsgBadCount);
  r.vars.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    TParamData d;
    d.LoadFromStream(s);
    r.vars.push_back(std::move(d));
  }
  // The folder list comes last and is read at every version.
  r.folderDiscs.LoadFromStream(s);
  *this = std::move(r);
}

void TProjectSetting::SaveToStream(TStream& s) const {
  const int32_t v = version;
  // The version is checked before any byte is written, so a refused record leaves nothing in the
  // stream.
  if (v > kVersion) throw EProjectVersion();
  WriteInt(s, v);
  WriteString(s, title);
  WriteInt(s, width);
  WriteInt(s, height);
  WriteInt(s, fullWidth);
  WriteInt(s, fullHeight);
  WriteString(s, startPage);
  if (v >= 110) WriteString(s, exitPage);
  WriteString(s, registryKey);
  WriteInt(s, imageSeed);
  if (v > 103) WriteBool(s, storeStatus);
  if (v >= 106) WriteBool(s, unusedFlag);
  if (v >= 109) WriteString(s, soundExts);
  if (v > 112) WriteBool(s, pauseWhenInactive);
  if (v >= 114) WriteBool(s, needFirstDisc);
  WriteString(s, discPrompt);
  WriteString(s, quitPrompt);
  // The count is written as it is; on reading, ReadCount turns a zero count back into an empty
  // list.
  WriteInt(s, int32_t(vars.size()));
  for (const TParamData& d : vars) d.SaveToStream(s);
  folderDiscs.SaveToStream(s);
}

namespace {

void ReadQuad(TStream& s, bool wide, TKestInstallSet::TQuad& q) {
  // Four integers, read as int64 when wide, otherwise read as int32 and widened.
  for (int64_t& x : q.v) x = wide ? ReadInt64(s) : int64_t(ReadInt(s));
}

std::vector<std::string> ReadList(TStream& s, bool dropEmpty) {
  std::vector<std::string> out;
  const int32_t n = ReadCount(s, 4);
  for (int32_t i = 0; i < n; ++i) {
    std::string t = ReadString(s);
    // With dropEmpty, empty strings are discarded, so the list returned can be shorter than the
    // stored count.
    if (!dropEmpty || !t.empty()) out.push_back(std::move(t));
  }
  return out;
}

void WriteList(TStream& s, const std::vector<std::string>& list) {
  WriteInt(s, int32_t(list.size()));
  for (const std::string& t : list) WriteString(s, t);
}

}  // namespace

namespace {

// The installer's record after its magic, in stored order: what each step reads or writes
// and the first version that has it (older files lack the step).
enum class TInstallStep : uint8_t {
  Disc, Title, String, Flag, ItemCount, Value, Items, Totals, FileList, DataInstalled, SecondList
};
struct TInstallField {
  TInstallStep step;
  int32_t since;
};
// Strings and flags have no names: their order in this table is their index in installerStrings
// and installerFlags, so inserting an entry moves the index of each one after it.
constexpr TInstallField kInstallLayout[] = {
    {TInstallStep::Disc, 0},       {TInstallStep::Title, 0},      {TInstallStep::String, 0},
    {TInstallStep::String, 0},     {TInstallStep::String, 0},     {TInstallStep::Flag, 0},
    {TInstallStep::String, 0},     {TInstallStep::Flag, 0},       {TInstallStep::ItemCount, 0},
    {TInstallStep::String, 0},     {TInstallStep::Value, 0},      {TInstallStep::Flag, 0},
    {TInstallStep::Flag, 0},       {TInstallStep::String, 0},     {TInstallStep::String, 0},
    {TInstallStep::Items, 0},      {TInstallStep::Totals, 0},     {TInstallStep::Flag, 0},
    {TInstallStep::Flag, 101},     {TInstallStep::FileList, 102}, {TInstallStep::DataInstalled, 103},
    {TInstallStep::Flag, 104},     {TInstallStep::Flag, 105},     {TInstallStep::SecondList, 106},
    {TInstallStep::String, 107},   {TInstallStep::String, 108},   {TInstallStep::String, 108},
};

constexpr int CountSteps(TInstallStep step) {
  int n = 0;
  for (const TInstallField& f : kInstallLayout) n += f.step == step;
  return n;
}
// These asserts tie the table to the array sizes, so an edit that changes the number of String or
// Flag steps fails to compile instead of indexing past an array.
static_assert(CountSteps(TInstallStep::String) == TKestInstallSet::kInstallerStrings);
static_assert(CountSteps(TInstallStep::Flag) == TKestInstallSet::kInstallerFlags);

// The magic of the layout written (version 108: every field is there).
constexpr const char kInstallMagic[] = "is108";

}  // namespace

void TKestInstallSet::LoadFromStream(TStream& s) {
  TKestInstallSet r;
  const int64_t start = s.Position();
  uint8_t magic[5] = {0, 0, 0, 0, 0};
  const int64_t got = s.Read(magic, 5);
  // The magic is optional: when the stream does not start with "is", it is rewound and read as
  // version 0.
  if (got >= 2 && magic[0] == 'i' && magic[1] == 's') {
    r.version = 0;
    bool digits = got == 5;
    for (int i = 2; i < 5 && digits; ++i) digits = magic[i] >= '0' && magic[i] <= '9';
    // For example "is105" gives 1*100 + 0*10 + 5 = 105; a non-digit leaves version 0.
    if (digits) r.version = (magic[2] - '0') * 100 + (magic[3] - '0') * 10 + (magic[4] - '0');
    // "is" followed by fewer than five bytes means the record was cut short.
    if (got < 5) throw EReadError();
  } else {
    r.version = 0;
    s.SetPosition(start);
  }
  // Version 0 and any version up to 99 read 32-bit quad integers.
  const bool wide = r.version > 99;  // the integers of the items and totals are int64
  int32_t n = 0, strings = 0, flags = 0;
  for (const TInstallField& f : kInstallLayout) {
    // Steps newer than the version are skipped; at version 0 only the 18 entries with since 0 are
    // read, in table order.
    if (r.version < f.since) continue;
    switch (f.step) {
      case TInstallStep::Disc: r.discIndex = ReadInt(s); break;
      case TInstallStep::Title: r.Title = ReadString(s); break;
      case TInstallStep::String: r.installerStrings[strings++] = ReadString(s); break;
      case TInstallStep::Flag: r.installerFlags[flags++] = ReadBool(s); break;
      // The count is only kept here and is checked when the Items step that follows it is reached.
      case TInstallStep::ItemCount: n = ReadInt(s); break;
      case TInstallStep::Value: r.installerValue = ReadInt(s); break;
      case TInstallStep::Items:
        if (n > 0) {
          // An item is four integers of 8 or 4 bytes, so 32 or 16 bytes each.
          if (int64_t(n) > s.Remaining() / (wide ? 32 : 16)) throw EKestBadData(kMsgBadCount);
          r.items.resize(size_t(n));
          for (TQuad& q : r.items) ReadQuad(s, wide, q);
        }
        break;
      case TInstallStep::Totals: ReadQuad(s, wide, r.totals); break;
      case TInstallStep::FileList: r.FileList = ReadList(s, true); break;
      case TInstallStep::DataInstalled: r.DataInstalled = ReadBool(s); break;
      case TInstallStep::SecondList: r.secondList = ReadList(s, false); break;
    }
  }
  *this = std::move(r);
}

void TKestInstallSet::SaveToStream(TStream& s) const {
  // Every step is written without the since test and quads always as int64, so the output reads
  // back as version 108 whatever version was read.
  s.WriteBuffer(kInstallMagic, 5);
  int32_t strings = 0, flags = 0;
  for (const TInstallField& f : kInstallLayout) {
    switch (f.step) {
      case TInstallStep::Disc: WriteInt(s, discIndex); break;
      case TInstallStep::Title: WriteString(s, Title); break;
      case TInstallStep::String: WriteString(s, installerStrings[strings++]); break;
      case TInstallStep::Flag: WriteBool(s, installerFlags[flags++]); break;
      case TInstallStep::ItemCount: WriteInt(s, int32_t(items.size())); break;
      case TInstallStep::Value: WriteInt(s, installerValue); break;
      case TInstallStep::Items:
        for (const TQuad& q : items)
          for (int64_t x : q.v) WriteInt64(s, x);
        break;
      case TInstallStep::Totals:
        for (int64_t x : totals.v) WriteInt64(s, x);
        break;
      case TInstallStep::FileList: WriteList(s, FileList); break;
      case TInstallStep::DataInstalled: WriteBool(s, DataInstalled); break;
      case TInstallStep::SecondList: WriteList(s, secondList); break;
    }
  }
}

}  // namespace kest
