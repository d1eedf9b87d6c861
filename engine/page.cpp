/*
 * Reads and writes scenario page files and the command records in them. Specs() has one row per
 * type code, listing the fields a record carries after its common header, each gated by a minimum
 * page version. ReadRecord walks that row to read a record, and WriteRecord writes the present
 * fields back in the same order. LoadFromStream reads the version, kind and mask block and copies
 * the block into the fixed Masks table before reading any command, because Props fields are sized
 * by those masks. Every command and expression read is charged to a memory budget, so damaged
 * counts fail before they allocate much.
 */
#include "engine/page.h"

#include <algorithm>
#include <cstring>

#include "common/sjis.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

namespace {

using K = TFieldKind;
// A minimum version of 0 makes a field present at every readable page version, since loading
// accepts only 103 and up.
constexpr int32_t kAlways = 0;

// A row whose only field is one Props block, present at every version.
TCommandSpec Props(const char* name) { return {name, {{K::Props, kAlways, "props"}}}; }

// Indexed by type code, so the row order must match TCommandCode; the trailing numbers mark a
// row's code. Field order is the order on disk and the positions in fld. A field gated at 107,
// such as "hold", is absent from pages of versions 103 to 106.
const std::vector<TCommandSpec>& Specs() {
  static const std::vector<TCommandSpec> specs = {
      {"If", {{K::Expr, kAlways, "cond"}}},                                     // 0
      {"Elseif", {{K::Expr, kAlways, "cond"}}},                                 // 1
      {"Else", {}},                                                             // 2
      {"Label", {{K::Str, kAlways, "name"}}},                                   // 3
      {"Jump", {{K::Str, kAlways, "page"}, {K::Int, kAlways, "index"}, {K::Expr, kAlways, "cond"}}},
      {"Call",
       {{K::Str, kAlways, "page"},
        {K::Int, kAlways, "index"},
        {K::Str, kAlways, "result"},
        {K::Expr, kAlways, "cond"},
        {K::List, kAlways, "args"}}},                                           // 5
      {"Exit", {{K::Expr, kAlways, "cond"}}},                                   // 6
      {"Wait", {{K::Expr, kAlways, "cond"}, {K::Expr, kAlways, "time"}, {K::Expr, 107, "hold"}}},
      Props("BoxNew"),                                                          // 8
      Props("ImgNew"),                                                          // 9
      Props("MesNew"),                                                          // 10
      Props("Timer"),                                                           // 11
      Props("Movie"),                                                           // 12
      {"Flip",
       {{K::Expr, kAlways, "kind"},
        {K::Expr, kAlways, "time"},
        {K::Expr, kAlways, "arg"},
        {K::Expr, kAlways, "carry"},
        {K::List, kAlways, "list"},
        {K::Expr, kAlways, "scrapback"},
        {K::Expr, kAlways, "param0"},
        {K::Expr, kAlways, "param1"},
        {K::Expr, 101, "text"},
        {K::Expr, 107, "hold"}}},                                               // 13
      {"Calc", {{K::Expr, kAlways, "stmt"}}},                                   // 14
      {"VarNew",
       {{K::Str, kAlways, "name"}, {K::Byte, kAlways, "kind"}, {K::Expr, kAlways, "init"}, {K::Byte, kAlways, "scope"}}},
      {"VarDel", {{K::Str, kAlways, "name"}}},                                  // 16
      {"GetProp", {{K::Expr, kAlways, "object"}, {K::Expr, kAlways, "prop"}, {K::Str, kAlways, "var"}}},
      {"SetProp", {{K::Expr, kAlways, "object"}, {K::Expr, kAlways, "prop"}, {K::Expr, kAlways, "value"}}},
      {"ObjDel", {{K::Expr, kAlways, "name"}}},                                 // 19
      {"TextIns",
       {{K::Text, kAlways, "text"},
        {K::Expr, kAlways, "window"},
        {K::Expr, kAlways, "record"},
        {K::Expr, kAlways, "wait"},
        {K::Expr, 107, "hold"}}},                                               // 20
      {"MovieStop",
       {{K::Expr, kAlways, "name"}, {K::Expr, kAlways, "fade"}, {K::Expr, kAlways, "wait"}, {K::Expr, 107, "hold"}}},
      {"ClrHist", {}},                                                          // 22
      Props("Cinema"),                                                          // 23
      Props("Caption"),                                                         // 24
      Props("Menu"),                                                            // 25
      {"MenuClose", {{K::Expr, kAlways, "name"}}},                              // 26
      {"Comment", {{K::Str, kAlways, "text"}}},                                 // 27
      {"TextClr", {{K::Expr, kAlways, "window"}}},                              // 28
      {"CallHist",
       {{K::Expr, kAlways, "window"},
        {K::Expr, kAlways, "first"},
        {K::Expr, kAlways, "count"},
        {K::Expr, kAlways, "flag"},
        {K::Expr, 111, "format"}}},                                             // 29
      Props("BtnNew"),                                                          // 30
      {"While", {{K::Expr, kAlways, "cond"}, {K::Int, kAlways, "exit"}}},       // 31
      {"WhileInit", {{K::Expr, kAlways, "stmt"}}},                              // 32
      {"WhileLoop", {{K::Expr, kAlways, "stmt"}, {K::Int, kAlways, "loop"}}},   // 33
      {"Break", {{K::Expr, kAlways, "cond"}, {K::Int, kAlways, "target"}}},     // 34
      {"Continue", {{K::Expr, kAlways, "cond"}, {K::Int, kAlways, "target"}}},  // 35
      Props("ParticleNew"),                                                     // 36
      Props("FireNew"),                                                         // 37
      {"GameSave",
       {{K::Expr, kAlways, "slot"}, {K::Str, kAlways, "page"}, {K::Int, 105, "index"}, {K::Expr, kAlways, "title"}}},
      {"GameLoad", {{K::Expr, kAlways, "slot"}}},                               // 39
      {"PCReset", {{K::Str, kAlways, "page"}, {K::Int, kAlways, "index"}, {K::Byte, kAlways, "full"}}},
      {"Reset", {{K::Str, kAlways, "page"}, {K::Int, kAlways, "index"}, {K::Byte, kAlways, "full"}}},
      Props("Sound"),                                                           // 42
      Props("EditNew"),                                                         // 43
      Props("MemoNew"),                                                         // 44
      {"Terminate", {}},                                                        // 45
      {"DoEvent", {}},                                                          // 46
      {"ClrRead", {}},                                                          // 47
      Props("MapImgNew"),                                                       // 48
      Props("WaveNew"),                                                         // 49
      Props("TileNew"),                                                         // 50
      Props("SliderNew"),                                                       // 51
      Props("ScrollbarNew"),                                                    // 52
      Props("GaugeNew"),                                                        // 53
      Props("CGCaption"),                                                       // 54
      {"MediaPlay", {{K::Expr, kAlways, "name"}}},                              // 55
      Props("PrevMenuNew"),                                                     // 56
      {"PropMotion",
       {{K::Expr, kAlways, "name"},
        {K::Expr, kAlways, "target"},
        {K::Expr, kAlways, "prop"},
        {K::Expr, kAlways, "value"},
        {K::Expr, kAlways, "time"},
        {K::Expr, kAlways, "curve"},
        {K::Expr, 108, "paused"}}},                                             // 57
      {"EntryHist", {{K::Expr, kAlways, "name"}, {K::Expr, 111, "format"}}},    // 58
      {"CabinetSave",
       {{K::Props, kAlways, "props"}, {K::Expr, kAlways, "mode"}, {K::List, kAlways, "list"}}},  // 59
      {"CabinetLoad",
       {{K::Props, kAlways, "props"}, {K::Expr, kAlways, "mode"}, {K::List, kAlways, "list"}}},  // 60
  };
  return specs;
}

// The smallest expression block is its int32 record count.
constexpr int64_t kMinExprBytes = 4;
// The smallest command: type byte and the common header.
constexpr int64_t kMinCommandBytes = 1 + 4 + 1 + 1 + 4;

// Used to bound counts against the bytes that remain before anything is allocated for them.
int64_t BytesLeft(const TStream& s) { return s.Size() - s.Position(); }

// Estimates of the memory a loaded command, expression block and expression record take
// (the objects, their operands and the interpreter's lists), rounded up.
constexpr int64_t kCommandCost = 128;
// Per expression block, plus kRecordCost per record: an expression of 3 records costs 384 + 3 *
// 320 = 1344.
constexpr int64_t kExprCost = 384;
constexpr int64_t kRecordCost = 320;

// A null budget charges nothing; once the running total drops below zero the load fails.
void Charge(int64_t* budget, int64_t cost) {
  if (!budget) return;
  *budget -= cost;
  if (*budget < 0) throw EKestBadData(kMsgPageTooLarge);
}

}  // namespace

// Codes outside 0..60 give null, which the TCommand constructor turns into an error.
const TCommandSpec* CommandSpec(int32_t code) {
  return code >= 0 && code < kCommandCodes ? &Specs()[size_t(code)] : nullptr;
}

// The first row whose name matches ignoring case wins.
int32_t FindCommandCode(const std::string& name) {
  for (int32_t i = 0; i < kCommandCodes; ++i)
    if (SameText(name, Specs()[size_t(i)].name)) return i;
  return -1;
}

// The parser consumes the block first; the stream is then rewound to copy exactly the consumed
// bytes, which leaves the position at the block's end again.
TExpr ReadExpr(TStream& s) {
  TExpr e;
  int64_t start = s.Position();
  e.parser = std::make_shared<TKestParser>();
  e.parser->LoadFromStream(s);
  int64_t end = s.Position();
  e.bytes.resize(size_t(end - start));
  s.SetPosition(start);
  if (!e.bytes.empty()) s.ReadBuffer(e.bytes.data(), int64_t(e.bytes.size()));
  return e;
}

// The compiled text goes through a memory stream and ReadExpr, so a run-time expression has stored
// bytes and a parser just as one loaded from a page.
TExpr CompileExpr(const std::string& text) {
  TBuildKestParser b;
  b.Compile(text);
  TMemoryStream m;
  b.WriteTo(m);
  m.SetPosition(0);
  return ReadExpr(m);
}

// Only the low 7 bits select the row; the high bit stays in codeByte_ and is written back
// unchanged. Codes 61 to 127 throw.
TCommand::TCommand(TPage* page, uint8_t codeByte) : page_(page), codeByte_(codeByte) {
  if (!CommandSpec(Code())) throw EKestBadData(kMsgBadCommand);
}

// Only Label commands match, and the name is compared with case, unlike FindCommandCode.
bool TCommand::MatchesLabel(const std::string& name) const {
  return Code() == CMD_LABEL && !Fields.empty() && Fields[fld::NAME].str == name;
}

// The type byte has already been read by the caller, which needed it to construct the command.
// This reads the header (indent, skip, chain, line) and then the fields.
void TCommand::ReadRecord(TStream& s, int32_t version, const uint8_t* masks, int64_t* budget) {
  auto readExpr = [&] {
    TExpr e = ReadExpr(s);
    // Charged after the parse, because the record count is known only then.
    Charge(budget, kExprCost + kRecordCost * int64_t(e.parser->Count()));
    return e;
  };
  Indent = ReadInt(s);
  SkipByte = ReadByte(s);
  ChainByte = ReadByte(s);
  Line = ReadInt(s);
  Fields.clear();
  for (const TFieldSpec& spec : Spec().fields) {
    TField f;
    f.kind = spec.kind;
    // A gated-off field is still pushed, with present false, so the fld positions stay fixed on
    // every version.
    f.present = version >= spec.minVersion;
    if (f.present) {
      switch (spec.kind) {
        case K::Int: f.num = ReadInt(s); break;
        case K::Byte: f.num = ReadByte(s); break;
        case K::Expr: f.expr = readExpr(); break;
        case K::List: {
          int32_t n = ReadInt(s);
          // A count that the remaining bytes cannot hold is damage, not a reason to allocate.
          if (n < 0 || n > BytesLeft(s) / kMinExprBytes) throw EKestBadData(kMsgBadExpression);
          for (int32_t i = 0; i < n; ++i) f.list.push_back(readExpr());
          break;
        }
        // A negative length is damage: the editor writes none, and one read as no text
        // would not write back as it was read.
        case K::Str:
        case K::Text: {
          int32_t n = ReadInt(s);
          // A length longer than the bytes left throws before the string is resized.
          if (n < 0 || n > BytesLeft(s)) throw EReadError();
          f.str.resize(size_t(n));
          if (n) s.ReadBuffer(f.str.data(), n);
          break;
        }
        case K::Props: {
          // Row Code() of the table; Code() is at most 60, so the row lies within the 1281 bytes.
          const uint8_t* mask = masks + Code() * kMaskSize;
          // Properties 0..164 in ascending order, one expression per set bit, which keeps props
          // ascending.
          for (int32_t p = 0; p < 165; ++p)
            if (MaskBit(mask, p)) f.props.emplace_back(p, readExpr());
          break;
        }
      }
    }
    Fields.push_back(std::move(f));
  }
}

// A TExpr with no stored bytes is written as a record count of 0, the smallest block ReadExpr
// accepts.
static void WriteExprBytes(TStream& s, const TExpr& e) {
  if (e.bytes.empty()) {
    WriteInt(s, 0);
  } else {
    s.WriteBuffer(e.bytes.data(), int64_t(e.bytes.size()));
  }
}

// Unlike ReadRecord, this writes the type byte itself, so its output is the whole record that
// LoadFromStream reads.
void TCommand::WriteRecord(TStream& s) const {
  WriteByte(s, codeByte_);
  WriteInt(s, Indent);
  WriteByte(s, SkipByte);
  WriteByte(s, ChainByte);
  WriteInt(s, Line);
  for (const TField& f : Fields) {
    if (!f.present) continue;
    switch (f.kind) {
      case K::Str: WriteString(s, f.str); break;
      case K::Int: WriteInt(s, f.num); break;
      case K::Byte: WriteByte(s, uint8_t(f.num)); break;
      case K::Expr: WriteExprBytes(s, f.expr); break;
      case K::List:
        WriteInt(s, int32_t(f.list.size()));
        for (const TExpr& e : f.list) WriteExprBytes(s, e);
        break;
      case K::Text:
        WriteInt(s, int32_t(f.str.size()));
        if (!f.str.empty()) s.WriteBuffer(f.str.data(), int64_t(f.str.size()));
        break;
      case K::Props:
        // Only the expressions are written, not their indexes; a reader recovers the indexes from
        // the page's mask, so the mask must keep the same bits.
        for (const auto& [p, e] : f.props) WriteExprBytes(s, e);
        break;
    }
  }
}

// Index of the first matching label, or -1.
int32_t TPage::FindLabel(const std::string& name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (Commands[size_t(i)]->MatchesLabel(name)) return i;
  return -1;
}

// Matches by pointer identity, not by content.
int32_t TPage::IndexOf(const TCommand* c) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (Commands[size_t(i)].get() == c) return i;
  return -1;
}

// Stored record i fills row i of Masks. Records past the 61st are ignored, and copies are clipped
// at the table's end. A shorter record leaves the rest of its row clear: with 16-byte records,
// properties 128 to 164 stay unset.
void TPage::ApplyMaskBlock() {
  std::memset(Masks, 0, sizeof Masks);
  int32_t used = std::min(MaskRecSize, kMaskTable);
  if (used <= 0) return;  // records of no bytes (and an empty block) leave every mask clear
  for (int32_t i = 0; i < MaskCount && i < kCommandCodes; ++i) {
    int32_t at = i * kMaskSize;
    int32_t n = std::min(used, kMaskTable - at);
    std::memcpy(Masks + at, MaskBlock.data() + size_t(i) * size_t(MaskRecSize), size_t(n));
  }
}

// SaveToStream then writes 61 * 21 = 1281 mask bytes, and ApplyMaskBlock on them gives back the
// same Masks.
void TPage::SetCanonicalMasks() {
  MaskCount = kCommandCodes;
  MaskRecSize = kMaskSize;
  MaskBlock.assign(Masks, Masks + kMaskTable);
}

// The commands are cleared first, so a TooNew or TooOld answer leaves the page with no commands;
// Version is set only after the range check.
TPage::TLoadResult TPage::LoadFromStream(TStream& s) {
  Commands.clear();
  int32_t version = ReadInt(s);
  if (version > kPageVersionMax) return TLoadResult::TooNew;
  if (version < kPageVersionMin) return TLoadResult::TooOld;
  Version = version;
  Kind = ReadByte(s);
  int32_t m = ReadInt(s);
  int32_t size = ReadInt(s);
  // The block must fit in the bytes left; dividing instead of multiplying avoids overflow. For
  // example, 61 records of 21 bytes need 1281 bytes. A record size of 0 allows any count, since
  // the block is then empty.
  if (m < 0 || size < 0 || (size > 0 && m > BytesLeft(s) / size)) throw EReadError();
  MaskCount = m;
  MaskRecSize = size;
  MaskBlock.resize(size_t(m) * size_t(size));
  if (!MaskBlock.empty()) s.ReadBuffer(MaskBlock.data(), int64_t(MaskBlock.size()));
  // Must come before the commands are read: each ReadRecord sizes its Props fields from Masks.
  ApplyMaskBlock();
  int32_t n = ReadInt(s);
  // Each command takes at least 11 bytes, so a count needing more than the bytes left is damage.
  if (n < 0 || n > BytesLeft(s) / kMinCommandBytes) throw EReadError();
  int64_t budget = kPageLoadBudget;
  // Charged up front, before the reserve; at 128 each, the 64 MiB budget allows at most 524288
  // commands.
  Charge(&budget, kCommandCost * int64_t(n));
  Commands.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    // An unknown type code throws here, from the constructor.
    auto c = std::make_unique<TCommand>(this, ReadByte(s));
    c->ReadRecord(s, Version, Masks, &budget);
    Commands.push_back(std::move(c));
  }
  return TLoadResult::Loaded;
}

// Writes MaskBlock as kept, not Masks; a change made to Masks is saved only after
// SetCanonicalMasks.
void TPage::SaveToStream(TStream& s) const {
  WriteInt(s, Version);
  WriteByte(s, Kind);
  WriteInt(s, MaskCount);
  WriteInt(s, MaskRecSize);
  if (!MaskBlock.empty()) s.WriteBuffer(MaskBlock.data(), int64_t(MaskBlock.size()));
  WriteInt(s, Count());
  for (const auto& c : Commands) c->WriteRecord(s);
}

}  // namespace kest
