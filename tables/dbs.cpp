/*
 * Implements the tables and their manager. A field list lays fields end to end, each offset being
 * the running record size, and a table keeps every record in one byte vector with that stride, so
 * a record is found by index times RecordSize. Field reads and writes go through FieldAt, which
 * checks both indexes, then convert between the stored kind and the kind asked for. Selection
 * resolves its name/value pairs once and then scans every record, and sorting orders record
 * numbers before gathering the bytes once in Reorder. The table and manager loaders build fresh
 * objects and replace live state only after every read and check has passed.
 */
#include "tables/dbs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "common/lists.h"
#include "common/real10.h"
#include "common/sjis.h"
#include "script/numtext.h"
#include "script/params.h"
#include "tables/dbsort.h"
#include "vfs/records.h"

namespace kest {

namespace {

// "テーブルのデータが壊れています" (the table data is damaged)
constexpr const char* kBadTableData =
    "\x83\x65\x81\x5B\x83\x75\x83\x8B\x82\xCC\x83\x66\x81[\x83^\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7";
// Every malformed count, size or kind met while loading ends here, so the caller's partly built
// objects are dropped by the unwinding.
[[noreturn]] void BadData() { throw EKestBadData(kBadTableData); }

// The bytes a field of a kind occupies (width only counts for strings); 0 for no kind.
int32_t FieldSize(int32_t kind, int32_t width) {
  // Examples: a string of width 10 takes 11 bytes, width -5 is raised to 0 and takes 1, and width
  // 100000 is cut to 65535 and takes 65536. A kind outside the four gives 0, which AddField takes
  // as refusal.
  switch (kind) {
    case PT_INT: return 4;
    case PT_FLOAT: return 10;
    case PT_BOOL: return 1;
    case PT_STR: return std::clamp(width, 0, kMaxStringWidth) + 1;
    default: return 0;
  }
}

// A float stored into an integer field: the nearest integer, halves to the even one,
// kept modulo 2^32 (exactly, for every finite value); NaN and infinities give 0.
int32_t RoundModulo32(Float x) {
  // Checked first because fmod and the casts below have no meaningful result for NaN or
  // infinities.
  if (!std::isfinite(x)) return 0;
  // fmod keeps the sign of x, so -1 gives -1 here and 4294967297 gives 1.
  Float m = std::fmod(std::nearbyint(x), 4294967296.0L);
  // Brings a negative remainder into 0 .. 2^32 - 1: -1 becomes 4294967295, which the casts below
  // turn back into the int32 -1.
  if (m < 0) m += 4294967296.0L;
  return int32_t(uint32_t(uint64_t(m)));
}

Float GetReal(const uint8_t* p) { return DecodeReal10(p); }
void PutReal(uint8_t* p, Float x) {
  const Real10Bytes b = EncodeReal10(x);
  std::memcpy(p, b.data(), 10);
}
void PutInt(uint8_t* p, int32_t v) { PutU32LE(p, uint32_t(v)); }

// Text into a string field: cut after width bytes (a double-byte character at the limit
// keeps its lead byte, as stored tables have it), the rest of the field zero.
void PutText(uint8_t* p, int32_t size, std::string_view s) {
  // Leaves at least one byte for the terminator: with size 6 (width 5), "abcdefg" copies 5 bytes
  // and byte 5 becomes zero.
  const size_t n = std::min(s.size(), size_t(size - 1));
  std::memcpy(p, s.data(), n);
  // Zeroes the whole tail, not just one terminator, so equal texts give equal bytes and the
  // in-place comparison in SelectRecords can work on raw bytes.
  std::memset(p + n, 0, size_t(size) - n);
}

// Bytes 0x00 .. 0x20 off both ends.
std::string_view TrimBlanks(std::string_view s) {
  // Tabs, line ends, control bytes and the zero byte all count as blanks here.
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= 0x20) ++b;
  while (e > b && uint8_t(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// The text up to the first space (trimmed) and what follows that space (trimmed).
std::pair<std::string_view, std::string_view> CutWord(std::string_view s) {
  // Only a space splits: "memo str 200" gives "memo" and "str 200", while a tab stays inside the
  // word. A text starting with a space gives an empty first word.
  const size_t sp = s.find(' ');
  if (sp == std::string_view::npos) return {TrimBlanks(s), std::string_view()};
  return {TrimBlanks(s.substr(0, sp)), TrimBlanks(s.substr(sp + 1))};
}

// Whether `part` occurs in `whole` beginning at a character of it.
bool ContainsAtCharacter(std::string_view whole, std::string_view part) {
  // Also covers an empty whole with a non-empty part; an empty part matches at once on the first
  // step.
  if (part.size() > whole.size()) return false;
  // The last start from which part still fits, so memcmp never reads past whole.
  const size_t last = whole.size() - part.size();
  // Steps with NextChar rather than by one byte, so a match is tried only where a character
  // starts.
  for (size_t i = 0; i <= last; i = NextChar(whole, i))
    if (std::memcmp(whole.data() + i, part.data(), part.size()) == 0) return true;
  return false;
}

// Three-way result from two tests: -1 when less, 1 when greater, 0 when neither, which is also the
// result for a NaN in the float compare.
int Sign(bool less, bool greater) { return less ? -1 : (greater ? 1 : 0); }

// One pair of a selection, resolved before the records are walked.
struct TPair {
  // Index of the named field; only one of i, f, b or s is filled, chosen by the kind of the values
  // variable.
  int32_t field = 0;
  int32_t i = 0;
  Float f = 0;
  bool b = false;
  std::string s;  // upper-cased for a partial match without case
  // An exact text match on a string field compares the record's bytes in place: the
  // value's bytes, then the zero byte after them (a value that cannot be a field's text,
  // too wide or holding a zero byte, never matches).
  bool inPlace = false;
  // False when the value is longer than the field's width or holds a zero byte; it is checked
  // before memcmp so the compare never reads past the field.
  bool possible = true;
  int32_t offset = 0;
  int32_t size = 0;
};

}  // namespace

// ---- the field list

int32_t TDBFieldList::IndexOfField(std::string_view name) const {
  // Linear scan that returns the first match, so a repeated name reaches only its first field.
  for (size_t i = 0; i < fields_.size(); ++i)
    if (SameText(fields_[i].Name, name)) return int32_t(i);
  return -1;
}

// Offsets are not compared: they follow from the sizes, so equal sizes in the same order give
// equal layouts, which lets raw record bytes be copied between the tables.
bool TDBFieldList::SameFields(const TDBFieldList& other) const {
  if (fields_.size() != other.fields_.size()) return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const TDBField& a = fields_[i];
    const TDBField& b = other.fields_[i];
    if (a.Name != b.Name || a.Kind != b.Kind || a.Size != b.Size) return false;
  }
  return true;
}

void TDBFieldList::Append(TDBField f) {
  // The new field starts where the record ended. Example: an int then a string of width 5 get
  // offsets 0 and 4, and the record size becomes 10.
  f.Offset = recordSize_;
  recordSize_ += f.Size;
  fields_.push_back(std::move(f));
}

void TDBFieldList::Clear() {
  fields_.clear();
  recordSize_ = 0;
}

void TDBFieldList::SaveToStream(TStream& s) const {
  WriteInt(s, Count());
  for (const TDBField& f : fields_) {
    WriteInt(s, f.Size);
    WriteString(s, f.Name);
    WriteByte(s, f.Kind);
  }
}

void TDBFieldList::LoadFromStream(TStream& s) {
  const int32_t n = ReadInt(s);
  // A field takes at least 9 bytes: size, name count, kind.
  if (n < 0 || int64_t(n) > s.Remaining() / 9) BadData();
  // Cleared only after the count is checked; on a later throw the list is half filled, but the
  // caller loads into a temporary table.
  Clear();
  for (int32_t i = 0; i < n; ++i) {
    TDBField f;
    f.Size = ReadInt(s);
    f.Name = ReadString(s);
    f.Kind = ReadByte(s);
    // String sizes may be 1 .. kMaxStringWidth + 1; every other kind must have exactly its fixed
    // size (4, 10 or 1).
    const bool sizeFits = f.Kind == PT_STR ? f.Size >= 1 && f.Size <= kMaxStringWidth + 1 : f.Size == FieldSize(f.Kind, 0);
    if (f.Kind < PT_INT || f.Kind > PT_STR || !sizeFits) BadData();
    // Checked before Append so recordSize_ never goes past kMaxRecordSize, even for many small
    // fields.
    if (int64_t(recordSize_) + f.Size > kMaxRecordSize) BadData();
    Append(std::move(f));
  }
}

// ---- a table: fields and records

std::string_view TDBTable::FieldText(const uint8_t* p, int32_t size) {
  // The last byte of the field is never text; size 0 or less gives an empty view and memchr looks
  // at nothing.
  const size_t max = size > 0 ? size_t(size - 1) : 0;
  const void* zero = std::memchr(p, 0, max);
  // Example, size 6: bytes "ab\0..." give "ab"; five non-zero bytes give all five, whatever the
  // sixth holds.
  return std::string_view(reinterpret_cast<const char*>(p), zero ? size_t(static_cast<const uint8_t*>(zero) - p) : max);
}

bool TDBTable::Fits(int64_t count, int64_t recordSize) {
  // The product is taken in 64 bits so that neither factor's bound can be passed by overflow; 2^22
  // records of 16 bytes make exactly 64 MiB and still fit.
  return count <= kMaxRecords && recordSize <= kMaxRecordSize && count * recordSize <= kMaxTableBytes;
}

int32_t TDBTable::AddField(const std::string& name, int32_t kind, int32_t width) {
  const int32_t size = FieldSize(kind, width);
  // A size of 0 means an unknown kind.
  if (size == 0) return -1;
  const int32_t oldSize = RecordSize();
  const int64_t newSize = int64_t(oldSize) + size;
  if (!Fits(count_, newSize)) return -1;
  // Every record grows by the field's bytes, zero.
  if (count_ > 0) {
    // The new buffer uses the new stride; each old record goes at the start of its slot and the
    // field's bytes after it stay zero.
    std::vector<uint8_t> grown(size_t(count_) * size_t(newSize), 0);
    for (int32_t r = 0; r < count_; ++r)
      if (oldSize > 0) std::memcpy(grown.data() + size_t(r) * size_t(newSize), Block(r), size_t(oldSize));
    data_.swap(grown);
  }
  TDBField f;
  f.Size = size;
  f.Name = name;
  f.Kind = uint8_t(kind);
  fields_.Append(std::move(f));
  // With no records only the layout changes, and no buffer is built.
  return fields_.Count() - 1;
}

void TDBTable::AssignFields(const TDBFieldList& other) {
  ClearAll();
  for (int32_t i = 0; i < other.Count(); ++i) {
    const TDBField& f = other[i];
    // Width is recovered as size - 1 for strings so the copy gets the same size; other kinds
    // ignore the width.
    AddField(f.Name, f.Kind, f.Kind == PT_STR ? f.Size - 1 : 0);
  }
}

bool TDBTable::AppendRecord() {
  if (!Fits(int64_t(count_) + 1, RecordSize())) return false;
  // resize fills the new record with zeros, which read as 0, 0.0, FALSE and "".
  data_.resize(data_.size() + size_t(RecordSize()), 0);
  // The old count is the index of the new record.
  recNo_ = count_++;
  return true;
}

bool TDBTable::AppendCopy(const uint8_t* bytes) {
  // The bytes may be a record of this very table, which the append may move.
  const uint8_t* begin = data_.data();
  // Only the position is kept: the resize in AppendRecord may move the buffer, which would leave a
  // pointer into it dangling.
  const bool own = bytes && !data_.empty() && bytes >= begin && bytes < begin + data_.size();
  const size_t at = own ? size_t(bytes - begin) : 0;
  if (!AppendRecord()) return false;
  // A null source leaves the zero-filled record; the copy is read from the buffer as it stands
  // after the append.
  if (RecordSize() > 0 && bytes) std::memcpy(Block(recNo_), own ? data_.data() + at : bytes, size_t(RecordSize()));
  return true;
}

bool TDBTable::DeleteRecord() {
  if (recNo_ < 0 || recNo_ >= count_) return false;
  const size_t rs = size_t(RecordSize());
  // Removes the record's bytes; the records after it move down one slot, so recNo_ now names the
  // one that followed.
  data_.erase(data_.begin() + ptrdiff_t(size_t(recNo_) * rs), data_.begin() + ptrdiff_t(size_t(recNo_ + 1) * rs));
  --count_;
  // Example: 3 records with recNo 2 leave 2 records and recNo 1; removing the only record leaves
  // count 0, and SetRecNo(-1) gives -1.
  if (recNo_ >= count_) SetRecNo(count_ - 1);
  return false;
}

bool TDBTable::SetRecNo(int32_t n) {
  if (n >= count_) return false;
  // Any negative number is stored as -1, the single value for no current record.
  recNo_ = n < 0 ? -1 : n;
  return true;
}

// On an empty table these fail and leave the record number as it was.
bool TDBTable::FirstRecord() { return count_ > 0 && SetRecNo(0); }
bool TDBTable::LastRecord() { return count_ > 0 && SetRecNo(count_ - 1); }
// Fails at the last record or with no current record; it does not wrap.
bool TDBTable::NextRecord() { return recNo_ >= 0 && recNo_ < count_ - 1 && SetRecNo(recNo_ + 1); }
// Fails at record 0 and with no current record; it never moves to -1.
bool TDBTable::PriorRecord() { return recNo_ > 0 && SetRecNo(recNo_ - 1); }

void TDBTable::ClearAll() {
  ClearRecords();
  fields_.Clear();
}

void TDBTable::ClearRecords() {
  data_.clear();
  // Gives the memory back rather than keeping the capacity of a large table.
  data_.shrink_to_fit();
  count_ = 0;
  recNo_ = -1;
}

const uint8_t* TDBTable::FieldAt(int32_t record, int32_t field, const TDBField*& f) const {
  // f is set even when the record is outside; callers use it only after a non-null result.
  f = fields_.Field(field);
  if (!f || record < 0 || record >= count_) return nullptr;
  return Block(record) + f->Offset;
}

uint8_t* TDBTable::FieldAt(int32_t record, int32_t field, const TDBField*& f) {
  // Reuses the checked const version; casting away const is sound because this object is not const
  // here.
  return const_cast<uint8_t*>(std::as_const(*this).FieldAt(record, field, f));
}

// ---- reading and writing fields with conversion

bool TDBTable::GetFieldInt(int32_t record, int32_t field, int32_t& out) const {
  // On failure out is left untouched, which is what lets the DirectGet functions keep their
  // defaults.
  const TDBField* f;
  const uint8_t* p = FieldAt(record, field, f);
  if (!p) return false;
  switch (f->Kind) {
    case PT_INT: out = GetI32LE(p); break;
    // A stored float goes through RoundModulo32, so 2.5 reads as 2 and -1.0 reads as -1.
    case PT_FLOAT: out = RoundModulo32(GetReal(p)); break;
    case PT_BOOL: out = p[0] != 0 ? 1 : 0; break;
    // Only string fields reach the default branch; the text read stops at the zero byte.
    default: out = TextToInt(FieldText(p, f->Size)); break;
  }
  return true;
}

bool TDBTable::GetFieldFloat(int32_t record, int32_t field, Float& out) const {
  const TDBField* f;
  const uint8_t* p = FieldAt(record, field, f);
  if (!p) return false;
  switch (f->Kind) {
    case PT_INT: out = Float(GetI32LE(p)); break;
    case PT_FLOAT: out = GetReal(p); break;
    case PT_BOOL: out = p[0] != 0 ? 1 : 0; break;
    default: out = TextToFloat(FieldText(p, f->Size)); break;
  }
  return true;
}

bool TDBTable::GetFieldBool(int32_t record, int32_t field, bool& out) const {
  const TDBField* f;
  const uint8_t* p = FieldAt(record, field, f);
  if (!p) return false;
  switch (f->Kind) {
    case PT_INT: out = GetI32LE(p) != 0; break;
    case PT_FLOAT: out = GetReal(p) != 0; break;
    case PT_BOOL: out = p[0] != 0; break;
    default: out = TextToBool(FieldText(p, f->Size)); break;
  }
  return true;
}

bool TDBTable::GetFieldStr(int32_t record, int32_t field, std::string& out) const {
  const TDBField* f;
  const uint8_t* p = FieldAt(record, field, f);
  if (!p) return false;
  switch (f->Kind) {
    case PT_INT: out = IntToText(GetI32LE(p)); break;
    case PT_FLOAT: out = FloatToText(GetReal(p)); break;
    case PT_BOOL: out = BoolToText(p[0] != 0); break;
    default: out = FieldText(p, f->Size); break;
  }
  return true;
}

bool TDBTable::SetFieldInt(int32_t record, int32_t field, int32_t value) {
  const TDBField* f;
  uint8_t* p = FieldAt(record, field, f);
  if (!p) return false;
  switch (f->Kind) {
    case PT_INT: PutInt(p, value); break;
    case PT_FLOAT: PutReal(p, Float(value)); break;
    // Any non-zero value stores 1.
    case PT_BOOL: p[0] = value != 0; break;
    default: PutText(p, f->Size, IntToText(value)); break;
  }
  return true;
}

bool TDBTable::SetFieldFloat(int32_t record, int32_t field, Float value) {
  const TDBField* f;
  uint8_t* p = FieldAt(record, field, f);
  if (!p) return false;
  switch (f->Kind) {
    // Same rounding as reading a float field as an integer, so writing 3.5 stores 4.
    case PT_INT: PutInt(p, RoundModulo32(value)); break;
    case PT_FLOAT: PutReal(p, value); break;
    case PT_BOOL: p[0] = value != 0; break;
    default: PutText(p, f->Size, FloatToText(value)); break;
  }
  return true;
}

bool TDBTable::SetFieldBool(int32_t record, int32_t field, bool value) {
  const TDBField* f;
  uint8_t* p = FieldAt(record, field, f);
  if (!p) return false;
  switch (f->Kind) {
    case PT_INT: PutInt(p, value ? 1 : 0); break;
    case PT_FLOAT: PutReal(p, value ? 1 : 0); break;
    case PT_BOOL: p[0] = value ? 1 : 0; break;
    default: PutText(p, f->Size, BoolToText(value)); break;
  }
  return true;
}

bool TDBTable::SetFieldStr(int32_t record, int32_t field, std::string_view value) {
  const TDBField* f;
  uint8_t* p = FieldAt(record, field, f);
  if (!p) return false;
  switch (f->Kind) {
    case PT_INT: PutInt(p, TextToInt(value)); break;
    case PT_FLOAT: PutReal(p, TextToFloat(value)); break;
    case PT_BOOL: p[0] = TextToBool(value) ? 1 : 0; break;
    default: PutText(p, f->Size, value); break;
  }
  return true;
}

// ---- selection

void TDBTable::SelectRecords(std::vector<int32_t>& result, const TDBMatch& m) const {
  // The result is appended to, not cleared, so the caller owns what it held before.
  if (!m.names || !m.values) {
    for (int32_t r = 0; r < count_; ++r) result.push_back(r);
    return;
  }
  // Extra names or values beyond the shorter list are ignored. With zero pairs every record
  // matches, because the loop below finds no pair to fail.
  const int32_t n = std::min(m.names->GetCount(), m.values->GetCount());
  const int32_t kind = m.values->GetKind();
  // The names and values are read once; a name that is no field selects nothing (no
  // record can have all its pairs matched).
  std::vector<TPair> pairs(size_t(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i) {
    TPair& p = pairs[size_t(i)];
    p.field = fields_.IndexOfField(m.names->GetStrAt(i));
    // Returns with nothing added even when earlier pairs were valid.
    if (p.field < 0) return;
    switch (kind) {
      case PT_INT: p.i = m.values->GetIntAt(i); break;
      case PT_FLOAT: p.f = m.values->GetFloatAt(i); break;
      case PT_BOOL: p.b = m.values->GetBoolAt(i); break;
      case PT_STR: {
        p.s = m.values->GetStrAt(i);
        // Only partial case-free matching uses an upper-cased value; exact case-free matching
        // relies on SameText instead.
        if (m.ignoreCase && m.partial) p.s = UpperCase(p.s);
        const TDBField& f = fields_[p.field];
        // The raw-byte path is used only when the field itself holds text and the match is exact
        // and case-sensitive.
        p.inPlace = f.Kind == PT_STR && !m.partial && !m.ignoreCase;
        // Example, width 5 (size 6): "abcde" is possible, "abcdef" is not.
        p.possible = p.s.size() < size_t(f.Size) && p.s.find('\0') == std::string::npos;
        p.offset = f.Offset;
        p.size = f.Size;
        break;
      }
      default: break;
    }
  }
  // One buffer shared by every record and pair, so converted text does not need a new string each
  // time.
  std::string converted;
  auto matches = [&](int32_t r, const TPair& p) {
    switch (kind) {
      case PT_INT: {
        int32_t v = 0;
        // The result is ignored: the field index came from IndexOfField and the record from the
        // loop, so the read always succeeds.
        GetFieldInt(r, p.field, v);
        return v == p.i;
      }
      case PT_FLOAT: {
        Float v = 0;
        GetFieldFloat(r, p.field, v);
        return v == p.f;
      }
      case PT_BOOL: {
        bool v = false;
        GetFieldBool(r, p.field, v);
        return v == p.b;
      }
      case PT_STR: {
        if (p.inPlace) {
          const uint8_t* t = Block(r) + p.offset;
          // possible is tested first so memcmp never runs on a value wider than the field.
          return p.possible && std::memcmp(t, p.s.data(), p.s.size()) == 0 &&
                 (p.s.size() + 1 == size_t(p.size) || t[p.s.size()] == 0);
        }
        // The field's text, in place for string fields.
        const TDBField& f = fields_[p.field];
        std::string_view t;
        if (f.Kind == PT_STR) {
          t = FieldText(Block(r) + f.Offset, f.Size);
        } else {
          GetFieldStr(r, p.field, converted);
          t = converted;
        }
        if (m.partial) {
          // An empty field text would be found in every value, so it is refused outright.
          if (t.empty()) return false;
          // The arguments are (value, field text): the field's text is searched for inside the
          // value, not the other way round.
          if (!m.ignoreCase) return ContainsAtCharacter(p.s, t);
          // t may be a view of converted; UpperCase builds its result before the assignment
          // replaces the buffer.
          converted = UpperCase(t);
          return ContainsAtCharacter(p.s, converted);
        }
        return m.ignoreCase ? SameText(t, p.s) : t == p.s;
      }
      // A values variable of any other kind lets every pair match.
      default: return true;
    }
  };
  for (int32_t r = 0; r < count_; ++r) {
    bool all = true;
    for (const TPair& p : pairs)
      if (!matches(r, p)) {
        all = false;
        break;
      }
    if (all) result.push_back(r);
  }
}

// ---- sorting

namespace {
struct TKeyCompare {
  struct Key {
    int32_t offset, size;
    uint8_t kind;
    bool descending;
  };
  const uint8_t* base;
  size_t recordSize;
  std::vector<Key> keys;

  // Compares two fields of the same key, -1, 0 or 1; the offset has already been added to both
  // pointers.
  static int CompareField(const uint8_t* a, const uint8_t* b, const Key& k) {
    switch (k.kind) {
      case PT_INT: {
        const int32_t x = GetI32LE(a), y = GetI32LE(b);
        return Sign(x < y, x > y);
      }
      case PT_FLOAT: {
        const Float x = GetReal(a), y = GetReal(b);
        return Sign(x < y, x > y);
      }
      case PT_BOOL: {
        const bool x = a[0] != 0, y = b[0] != 0;
        // FALSE sorts before TRUE.
        return Sign(!x && y, x && !y);
      }
      default: {
        const std::string_view x = TDBTable::FieldText(a, k.size), y = TDBTable::FieldText(b, k.size);
        // Bytes are compared unsigned by memcmp, so double-byte characters order by their byte
        // values.
        const int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
        if (c != 0) return c < 0 ? -1 : 1;
        // With an equal common part the shorter text comes first: "ab" before "abc".
        return Sign(x.size() < y.size(), x.size() > y.size());
      }
    }
  }
  int operator()(int32_t a, int32_t b) const {
    const uint8_t* pa = base + size_t(a) * recordSize;
    const uint8_t* pb = base + size_t(b) * recordSize;
    for (const Key& k : keys) {
      const int c = CompareField(pa + k.offset, pb + k.offset, k);
      // The first key that differs decides; descending only flips the sign of that key.
      if (c != 0) return k.descending ? -c : c;
    }
    // With no keys every pair is equal, so the quicksort decides the order alone.
    return 0;
  }
};
}  // namespace

void TDBTable::SortRecords(const std::vector<TDBSortKey>& keys) {
  // Records of no bytes are all alike: no order of them differs from another (a save of a
  // few bytes may declare millions).
  if (count_ < 2 || RecordSize() == 0) return;
  // base points into data_, which must not change until the sort ends; only the order vector is
  // moved around.
  TKeyCompare cmp{data_.data(), size_t(RecordSize()), {}};
  for (const TDBSortKey& k : keys) {
    const TDBField* f = fields_.Field(k.field);
    // Fields that do not exist are dropped rather than refusing the whole sort.
    if (f) cmp.keys.push_back({f->Offset, f->Size, f->Kind, k.descending});
  }
  std::vector<int32_t> order(static_cast<size_t>(count_));
  std::iota(order.begin(), order.end(), 0);
  QuickSortRecords(order, cmp, QuickSortDepthLimit(count_));
  // recNo_ is not updated, so after the gather the current record number names whatever record now
  // sits in that slot.
  Reorder(order);
}

void TDBTable::SortRecords(const TCustomParam& names, const TCustomParam& descending) {
  // Flag and string keys honour the descending flag as integer and float keys do.
  std::vector<TDBSortKey> keys;
  // Extra names or flags beyond the shorter list are ignored.
  const int32_t n = std::min(names.GetCount(), descending.GetCount());
  for (int32_t i = 0; i < n; ++i) {
    const int32_t field = fields_.IndexOfField(names.GetStrAt(i));
    if (field >= 0) keys.push_back({field, descending.GetBoolAt(i)});
  }
  SortRecords(keys);
}

void TDBTable::Reorder(const std::vector<int32_t>& order) {
  const size_t rs = size_t(RecordSize());
  // A wrong-sized order is ignored, leaving the records as they were.
  if (rs == 0 || order.size() != size_t(count_)) return;
  std::vector<uint8_t> sorted(data_.size());
  // Gathered into a new buffer because copying in place would overwrite records that are still to
  // be read.
  for (size_t k = 0; k < order.size(); ++k) std::memcpy(sorted.data() + k * rs, Block(order[k]), rs);
  data_.swap(sorted);
}

// ---- tab-separated text

bool TDBTable::LoadTsvLines(const std::vector<std::string>& lines) {
  // Cleared first, so even with no lines the table ends up with no fields and no records.
  ClearAll();
  if (lines.empty()) return false;
  // The header: "name [type [width]]" in every column.
  const TTabStrings header(lines[0]);
  for (const std::string& column : header.Items()) {
    const auto [name, rest] = CutWord(column);
    // An empty name drops the fields added so far, leaving no header at all.
    if (name.empty()) {
      fields_.Clear();
      return false;
    }
    const auto [type, widthText] = CutWord(rest);
    // Any type word other than int, float or bool, or none, gives a string field: "title" and
    // "memo str 200" both become strings.
    const int32_t kind = type == "int" ? PT_INT : type == "float" ? PT_FLOAT : type == "bool" ? PT_BOOL : PT_STR;
    // A missing width or one that does not parse gives 80; numeric kinds ignore the width.
    const int32_t width = ParseInt(widthText).value_or(80);
    // A field the records cannot take any more ends the header: data columns are
    // positional, so no later field may slip into its place.
    if (AddField(std::string(name), kind, width) < 0) break;
  }
  const int32_t nFields = fields_.Count();
  for (size_t k = 1; k < lines.size(); ++k) {
    // Empty lines make no record, so the record count can be lower than the number of lines minus
    // one.
    if (lines[k].empty()) continue;
    const TTabStrings columns(Unescape(lines[k]));
    // Stops at the table limits; the lines before stay loaded.
    if (!AppendRecord()) break;
    // Extra columns are ignored; missing columns leave the field zero.
    const int32_t n = std::min(columns.Count(), nFields);
    // SetFieldStr converts the text to each field's kind.
    for (int32_t i = 0; i < n; ++i) SetFieldStr(recNo_, i, columns[i]);
  }
  return false;
}

// ---- the table stream

void TDBTable::SaveToStream(TStream& s) const {
  WriteString(s, name_);
  WriteByte(s, persistent_);
  fields_.SaveToStream(s);
  WriteInt(s, count_);
  // The records are written as one raw block of count times RecordSize bytes, matching the single
  // read in LoadFromStream.
  s.WriteBuffer(data_.data(), int64_t(data_.size()));
  WriteInt(s, recNo_);
}

void TDBTable::LoadFromStream(TStream& s, int32_t /*version*/) {
  std::string name = ReadString(s);
  const uint8_t persistent = ReadByte(s);
  // Everything is read into a local table; *this is only replaced at the end, so a throw leaves it
  // as it was.
  TDBTable t(std::move(name), persistent);
  t.fields_.LoadFromStream(s);
  const int32_t count = ReadInt(s);
  const int64_t rs = t.RecordSize();
  // The remaining-bytes check comes before the resize, so a damaged count cannot force a large
  // allocation.
  if (count < 0 || !Fits(count, rs) || int64_t(count) * rs > s.Remaining()) BadData();
  t.data_.resize(size_t(count) * size_t(rs));
  s.ReadBuffer(t.data_.data(), int64_t(t.data_.size()));
  t.count_ = count;
  const int32_t recNo = ReadInt(s);
  // A stored record number outside the records becomes -1 rather than failing the load.
  t.recNo_ = recNo >= 0 && recNo < count ? recNo : -1;
  *this = std::move(t);
}

// ---- the manager

int32_t TDBManager::IndexOfTable(std::string_view name) const {
  // Case-insensitive; the first match wins.
  for (size_t i = 0; i < tables_.size(); ++i)
    if (SameText(tables_[i]->Name(), name)) return int32_t(i);
  return -1;
}

int32_t TDBManager::CreateTable(const std::string& name, bool persistent) {
  // Names are compared without case, so "Items" is refused when "items" exists.
  if (name.empty() || IndexOfTable(name) >= 0) return -1;
  tables_.push_back(std::make_unique<TDBTable>(name, persistent ? 1 : 0));
  activeIndex_ = Count() - 1;
  return activeIndex_;
}

void TDBManager::DeleteTable(std::string_view name) {
  const int32_t i = IndexOfTable(name);
  if (i >= 0) DeleteTableAt(i);
}

void TDBManager::DeleteTableAt(int32_t i) {
  if (!Table(i)) return;
  // The active table stays active (it moves down when an earlier table goes); none is
  // active when it was the one removed.
  if (activeIndex_ == i)
    activeIndex_ = -1;
  else if (activeIndex_ > i)
    --activeIndex_;
  tables_.erase(tables_.begin() + i);
}

bool TDBManager::SetActiveTable(std::string_view name) {
  const int32_t i = IndexOfTable(name);
  if (i < 0) return false;
  activeIndex_ = i;
  return true;
}

bool TDBManager::LocateRecord(std::string_view table, const TDBMatch& match, std::string_view field, TLocation& at) const {
  TDBTable* t = FindTable(table);
  if (!t) return false;
  std::vector<int32_t> found;
  // Every matching record is collected and only the first is used.
  t->SelectRecords(found, match);
  const int32_t f = t->Fields().IndexOfField(field);
  // The field is checked after the selection, so a missing field still costs a full scan.
  if (found.empty() || f < 0) return false;
  at = {t, found[0], f};
  return true;
}

int32_t TDBManager::DirectGetInt(std::string_view table, const TDBMatch& m, std::string_view field, int32_t def) const {
  TLocation at;
  int32_t v = def;
  // The read cannot fail once LocateRecord has succeeded; def is returned only when the table, the
  // record or the field is missing.
  if (LocateRecord(table, m, field, at)) at.table->GetFieldInt(at.record, at.field, v);
  return v;
}

Float TDBManager::DirectGetFloat(std::string_view table, const TDBMatch& m, std::string_view field, Float def) const {
  TLocation at;
  Float v = def;
  if (LocateRecord(table, m, field, at)) at.table->GetFieldFloat(at.record, at.field, v);
  return v;
}

bool TDBManager::DirectGetBool(std::string_view table, const TDBMatch& m, std::string_view field, bool def) const {
  TLocation at;
  bool v = def;
  if (LocateRecord(table, m, field, at)) at.table->GetFieldBool(at.record, at.field, v);
  return v;
}

std::string TDBManager::DirectGetStr(std::string_view table, const TDBMatch& m, std::string_view field, std::string def) const {
  TLocation at;
  std::string v = std::move(def);
  if (LocateRecord(table, m, field, at)) at.table->GetFieldStr(at.record, at.field, v);
  return v;
}

bool TDBManager::DirectSetInt(std::string_view table, const TDBMatch& m, std::string_view field, int32_t v) {
  TLocation at;
  return LocateRecord(table, m, field, at) && at.table->SetFieldInt(at.record, at.field, v);
}

bool TDBManager::DirectSetFloat(std::string_view table, const TDBMatch& m, std::string_view field, Float v) {
  TLocation at;
  return LocateRecord(table, m, field, at) && at.table->SetFieldFloat(at.record, at.field, v);
}

bool TDBManager::DirectSetBool(std::string_view table, const TDBMatch& m, std::string_view field, bool v) {
  TLocation at;
  return LocateRecord(table, m, field, at) && at.table->SetFieldBool(at.record, at.field, v);
}

bool TDBManager::DirectSetStr(std::string_view table, const TDBMatch& m, std::string_view field, std::string_view v) {
  TLocation at;
  return LocateRecord(table, m, field, at) && at.table->SetFieldStr(at.record, at.field, v);
}

bool TDBManager::CopyRecordsTo(std::string_view target, const std::vector<int32_t>& indexes) {
  TDBTable* active = ActiveTable();
  TDBTable* t = FindTable(target);
  // Rejecting the active table as target matters: AssignFields would clear the very records that
  // are to be copied.
  if (!active || !t || t == active) return false;
  t->AssignFields(active->Fields());
  for (int32_t i : indexes)
    if (const uint8_t* r = active->RecordAt(i))
      if (!t->AppendCopy(r)) return false;
  return true;
}

bool TDBManager::InsertRecordsFrom(std::string_view source, const std::vector<int32_t>& indexes) {
  TDBTable* active = ActiveTable();
  TDBTable* s = FindTable(source);
  // SameFields makes the raw byte copy line up field by field.
  if (!active || !s || !s->Fields().SameFields(active->Fields())) return false;
  for (int32_t i : indexes)
    if (const uint8_t* r = s->RecordAt(i))
      if (!active->AppendCopy(r)) return false;
  return true;
}

void TDBManager::SaveTables(TStream& s, int32_t mode) const {
  WriteInt(s, kStreamVersion);
  int32_t n = 0;
  for (const auto& t : tables_)
    if (t->Persistent() == mode) ++n;
  WriteInt(s, n);
  for (const auto& t : tables_) {
    if (t->Persistent() != mode) continue;
    WriteByte(s, TDBTable::kTableKind);
    t->SaveToStream(s);
  }
  if (mode == kGameMode) {
    const TDBTable* active = ActiveTable();
    // An empty name is written when no table is active; the active table may be of either mode.
    WriteString(s, active ? active->Name() : std::string());
  }
}

void TDBManager::LoadTables(TStream& s, int32_t mode) {
  // Everything is read before anything changes.
  const int32_t version = ReadInt(s);
  const int32_t n = ReadInt(s);
  // A table takes at least 18 bytes: class code, name, persistent, field count, record
  // count, current record.
  if (n < 0 || int64_t(n) > s.Remaining() / 18) BadData();
  std::vector<std::unique_ptr<TDBTable>> loaded;
  for (int32_t i = 0; i < n; ++i) {
    ReadByte(s);  // the class code: every code is this one class
    // Each table reads into a fresh object, and nothing in tables_ changes until every table and
    // the name have been read.
    auto t = std::make_unique<TDBTable>(std::string(), 0);
    t->LoadFromStream(s, version);
    loaded.push_back(std::move(t));
  }
  std::string activeName;
  if (mode == kGameMode) activeName = ReadString(s);

  // The mode value is compared with the persistent byte: game mode 0 removes game tables, status
  // mode 1 removes persistent ones.
  RemoveWhere(uint8_t(mode));
  activeIndex_ = -1;
  for (auto& t : loaded) {
    tables_.push_back(std::move(t));
    // Leaves the last loaded table active, or none when the stream held no tables.
    activeIndex_ = Count() - 1;
  }
  // The name is looked up among all tables, the kept ones included; a name that is not found
  // leaves none active.
  if (mode == kGameMode) activeIndex_ = activeName.empty() ? -1 : IndexOfTable(activeName);
}

void TDBManager::RemoveWhere(uint8_t persistent) {
  // Runs backwards so an erase does not shift a table that has not yet been checked. activeIndex_
  // is not adjusted here; both callers reset it.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (tables_[size_t(i)]->Persistent() == persistent) tables_.erase(tables_.begin() + i);
}

void TDBManager::DropGameTables() {
  // Reset before the removal, since RemoveWhere does not adjust the index.
  activeIndex_ = -1;
  RemoveWhere(0);
}

void TDBManager::Clear() {
  tables_.clear();
  activeIndex_ = -1;
}

}  // namespace kest
