// Database tables: small in-memory tables of fixed-layout records that titles keep their
// item lists, route flags and glossaries in, worked on by the DB system functions.
//
// A table has typed, named fields and an ordered list of records. A record is a block of
// RecordSize bytes with the fields one after another at computed offsets:
//   integer  4 bytes, signed, little-endian
//   float    10 bytes, the extended real of records
//   flag     1 byte, 0 false, anything else true (the system stores 0 or 1)
//   string   width + 1 bytes: at most width bytes of text and a zero byte
// The records of a table lie one after another in one block of memory, so a scan over a
// field walks memory in order, a sort moves record numbers and gathers once, and a save
// writes every record in one piece.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace kest {

class TCustomParam;
class TStream;
class TDBTable;

struct TDBField {
  int32_t Size = 0;  // the bytes the field occupies in a record
  std::string Name;
  uint8_t Kind = 0;  // PT_INT, PT_FLOAT, PT_BOOL or PT_STR
  int32_t Offset = 0;  // where the field begins in a record
};

// The fields of a table, in field order. Only the table changes them, so its records
// always match the layout.
class TDBFieldList {
 public:
  int32_t Count() const { return int32_t(fields_.size()); }
  const TDBField& operator[](int32_t i) const { return fields_[size_t(i)]; }
  // The field at i, nullptr outside 0 .. Count - 1.
  const TDBField* Field(int32_t i) const { return i >= 0 && i < Count() ? &fields_[size_t(i)] : nullptr; }
  // The first field of that name (without case), -1 when none.
  int32_t IndexOfField(std::string_view name) const;
  int32_t FieldOffset(int32_t i) const { return Field(i) ? fields_[size_t(i)].Offset : 0; }
  int32_t RecordSize() const { return recordSize_; }
  // Same count and, position by position, the same name (case counts), kind and size.
  bool SameFields(const TDBFieldList& other) const;
  // The field part of the table stream: count, then size, name and kind of each field.
  void SaveToStream(TStream& s) const;

 private:
  friend class TDBTable;
  void Append(TDBField f);
  void Clear();
  // Reads the field part, checking every size against its kind. Raises EKestBadData.
  void LoadFromStream(TStream& s);
  std::vector<TDBField> fields_;
  int32_t recordSize_ = 0;
};

// Bounds far above what titles use, so neither a script nor a damaged file can make a
// table take unbounded memory. Widths outside 0 .. kMaxStringWidth are brought inside.
inline constexpr int32_t kMaxStringWidth = 65535;
inline constexpr int32_t kMaxRecordSize = 1 << 20;
inline constexpr int32_t kMaxRecords = 1 << 22;
inline constexpr int64_t kMaxTableBytes = int64_t(64) << 20;

// What a selection looks for: names and values are variables read as arrays (a scalar is
// an array of one element); either missing selects every record.
struct TDBMatch {
  const TCustomParam* names = nullptr;
  const TCustomParam* values = nullptr;
  bool ignoreCase = false;
  bool partial = false;
};

// One key of a sort: a field index and its direction.
struct TDBSortKey {
  int32_t field = 0;
  bool descending = false;
};

class TDBTable {
 public:
  TDBTable(std::string name, uint8_t persistent) : name_(std::move(name)), persistent_(persistent ? 1 : 0) {}

  // The class code written in the table stream (every table is of this one class).
  static constexpr uint8_t kTableKind = 0;

  const std::string& Name() const { return name_; }
  // 1: a persistent table (status record), 0: a game table (game saves).
  uint8_t Persistent() const { return persistent_; }
  const TDBFieldList& Fields() const { return fields_; }
  int32_t RecordSize() const { return fields_.RecordSize(); }
  int32_t RecordCount() const { return count_; }
  int32_t RecNo() const { return recNo_; }
  // The bytes of record i (RecordSize of them); nullptr outside the records.
  const uint8_t* RecordAt(int32_t i) const { return i >= 0 && i < count_ ? Block(i) : nullptr; }
  const uint8_t* CurrentRecord() const { return RecordAt(recNo_); }

  // Adds a field at the end of every record, where it reads as 0, 0.0, FALSE or "".
  // Kinds 1, 2, 3 take 4, 10 and 1 bytes whatever the width; kind 4 takes width + 1 with
  // the width brought into 0 .. kMaxStringWidth. Answers the field's index, -1 for another
  // kind or when the records would outgrow kMaxRecordSize or kMaxTableBytes.
  int32_t AddField(const std::string& name, int32_t kind, int32_t width);
  // Replaces the fields by copies of another list's (the records go).
  void AssignFields(const TDBFieldList& other);

  // A zero-filled record at the end, made current. FALSE (and nothing added) only when
  // the table would outgrow kMaxRecords or kMaxTableBytes.
  bool AppendRecord();
  // Removes the current record; the record number stays and names the record that
  // followed (the last one when the removed one was last, none when the table became
  // empty). Answers FALSE whatever happened.
  bool DeleteRecord();
  bool FirstRecord();
  bool LastRecord();
  bool NextRecord();
  bool PriorRecord();
  // n >= count: FALSE, nothing changes; n < 0: no current record and TRUE; else TRUE.
  bool SetRecNo(int32_t n);

  // Reading and writing a field of a record with conversion between the field's kind and
  // the kind asked for. FALSE (nothing read or written) when either index is outside.
  bool GetFieldInt(int32_t record, int32_t field, int32_t& out) const;
  bool GetFieldFloat(int32_t record, int32_t field, Float& out) const;
  bool GetFieldBool(int32_t record, int32_t field, bool& out) const;
  bool GetFieldStr(int32_t record, int32_t field, std::string& out) const;
  bool SetFieldInt(int32_t record, int32_t field, int32_t value);
  bool SetFieldFloat(int32_t record, int32_t field, Float value);
  bool SetFieldBool(int32_t record, int32_t field, bool value);
  bool SetFieldStr(int32_t record, int32_t field, std::string_view value);
  // The same on the current record, the field found by name.
  bool GetIntByName(std::string_view field, int32_t& out) const { return GetFieldInt(recNo_, fields_.IndexOfField(field), out); }
  bool GetFloatByName(std::string_view field, Float& out) const { return GetFieldFloat(recNo_, fields_.IndexOfField(field), out); }
  bool GetBoolByName(std::string_view field, bool& out) const { return GetFieldBool(recNo_, fields_.IndexOfField(field), out); }
  bool GetStrByName(std::string_view field, std::string& out) const { return GetFieldStr(recNo_, fields_.IndexOfField(field), out); }
  bool SetIntByName(std::string_view field, int32_t v) { return SetFieldInt(recNo_, fields_.IndexOfField(field), v); }
  bool SetFloatByName(std::string_view field, Float v) { return SetFieldFloat(recNo_, fields_.IndexOfField(field), v); }
  bool SetBoolByName(std::string_view field, bool v) { return SetFieldBool(recNo_, fields_.IndexOfField(field), v); }
  bool SetStrByName(std::string_view field, std::string_view v) { return SetFieldStr(recNo_, fields_.IndexOfField(field), v); }

  // Appends the indexes of the matching records to the result, in record order. Each
  // pair (name i, value i) must match; the kind of the values variable decides how: as
  // integers, as floats (exactly), as flags, or as texts (equal, equal without case, or
  // with partial the field's text found inside the value, at a character boundary; an
  // empty field text never matches partially). A name that is no field selects nothing.
  void SelectRecords(std::vector<int32_t>& result, const TDBMatch& match) const;

  // Replaces fields and records from tab-separated lines: the first line names the
  // fields ("name [type [width]]" per column), every further line that is not empty is
  // one record. Answers FALSE.
  bool LoadTsvLines(const std::vector<std::string>& lines);

  // No fields, no records, no current record.
  void ClearAll();
  // No records, no current record.
  void ClearRecords();

  // Sorts on the keys, each key's field compared by its kind (integers and floats by
  // value, flags FALSE first, texts byte by byte, a prefix first), the first unequal key
  // deciding, descending reversing that key. The order of equal records follows the
  // in-place quicksort the system has always used (not stable). The record number stays.
  void SortRecords(const std::vector<TDBSortKey>& keys);
  // The keys from variables: name i with descending flag i, names that are no fields
  // passed over.
  void SortRecords(const TCustomParam& names, const TCustomParam& descending);

  // The table's part of the table stream: name, persistent, fields, record count, the
  // records' bytes, the current record.
  void SaveToStream(TStream& s) const;
  // Reads that part. Every count, size and kind is checked against its kind and what
  // remains; on a failure (EKestBadData or a read error) the table is left as it was.
  void LoadFromStream(TStream& s, int32_t version);

  // The records in the order of `order` (a permutation of 0 .. count - 1).
  void Reorder(const std::vector<int32_t>& order);
  // Appends a record holding a copy of `bytes` (RecordSize of them) and makes it
  // current; FALSE when AppendRecord refuses.
  bool AppendCopy(const uint8_t* bytes);

  // The text of a string field's bytes: up to the zero byte, at most size - 1 bytes.
  static std::string_view FieldText(const uint8_t* p, int32_t size);

 private:
  uint8_t* Block(int32_t i) { return data_.data() + size_t(i) * size_t(fields_.RecordSize()); }
  const uint8_t* Block(int32_t i) const { return data_.data() + size_t(i) * size_t(fields_.RecordSize()); }
  // The field's bytes in a record, nullptr when either index is outside.
  const uint8_t* FieldAt(int32_t record, int32_t field, const TDBField*& f) const;
  uint8_t* FieldAt(int32_t record, int32_t field, const TDBField*& f);
  // Whether `count` records of `recordSize` bytes stay within the bounds.
  static bool Fits(int64_t count, int64_t recordSize);

  std::string name_;
  uint8_t persistent_;
  TDBFieldList fields_;
  std::vector<uint8_t> data_;  // count_ records of RecordSize bytes
  int32_t count_ = 0;
  int32_t recNo_ = -1;
};

// The one table manager of the player: the tables in creation and load order and the
// active table most functions work on.
class TDBManager {
 public:
  // Modes of the table stream: the game tables with the active table's name (game
  // saves), or the persistent tables (the status record).
  static constexpr int32_t kGameMode = 0;
  static constexpr int32_t kStatusMode = 1;
  static constexpr int32_t kStreamVersion = 100;

  int32_t Count() const { return int32_t(tables_.size()); }
  TDBTable* Table(int32_t i) const { return i >= 0 && i < Count() ? tables_[size_t(i)].get() : nullptr; }
  int32_t ActiveIndex() const { return activeIndex_; }
  TDBTable* ActiveTable() const { return Table(activeIndex_); }

  // A new empty table, made active; -1 (nothing made) for an empty name or one that is
  // taken (without case).
  int32_t CreateTable(const std::string& name, bool persistent);
  // Removes the first table of that name; the active table stays active unless it was
  // the one removed.
  void DeleteTable(std::string_view name);
  // Removes the table at i, keeping the active table active unless it is that one.
  void DeleteTableAt(int32_t i);
  int32_t IndexOfTable(std::string_view name) const;
  TDBTable* FindTable(std::string_view name) const { return Table(IndexOfTable(name)); }
  bool SetActiveTable(std::string_view name);

  // The first record of the named table that the match selects, and the named field of
  // it. Changes neither the active table nor any current record.
  struct TLocation {
    TDBTable* table = nullptr;
    int32_t record = -1;
    int32_t field = -1;
  };
  bool LocateRecord(std::string_view table, const TDBMatch& match, std::string_view field, TLocation& at) const;
  int32_t DirectGetInt(std::string_view table, const TDBMatch& m, std::string_view field, int32_t def) const;
  Float DirectGetFloat(std::string_view table, const TDBMatch& m, std::string_view field, Float def) const;
  bool DirectGetBool(std::string_view table, const TDBMatch& m, std::string_view field, bool def) const;
  std::string DirectGetStr(std::string_view table, const TDBMatch& m, std::string_view field, std::string def) const;
  bool DirectSetInt(std::string_view table, const TDBMatch& m, std::string_view field, int32_t v);
  bool DirectSetFloat(std::string_view table, const TDBMatch& m, std::string_view field, Float v);
  bool DirectSetBool(std::string_view table, const TDBMatch& m, std::string_view field, bool v);
  bool DirectSetStr(std::string_view table, const TDBMatch& m, std::string_view field, std::string_view v);

  // Replaces the target's fields and records by the active table's fields and the
  // active table's records at those indexes. FALSE without an active table, without a
  // target of that name, or when the target is the active table.
  bool CopyRecordsTo(std::string_view target, const std::vector<int32_t>& indexes);
  // Appends the source's records at those indexes to the active table, whose fields must
  // be the same (SameFields). The source may be the active table itself.
  bool InsertRecordsFrom(std::string_view source, const std::vector<int32_t>& indexes);

  // The table stream of a mode: version, the tables of that mode in list order, and in
  // game mode the active table's name.
  void SaveTables(TStream& s, int32_t mode) const;
  // Replaces the tables of that mode by those of the stream; each table read becomes
  // active in turn, then in game mode the stored name decides the active table. Every
  // count, size and kind is checked; on a failure (EKestBadData or a read error) nothing
  // changes.
  void LoadTables(TStream& s, int32_t mode);
  // The reset command: no active table, the game tables go, the persistent ones stay.
  void DropGameTables();
  // Every table goes; none is active.
  void Clear();

 private:
  void RemoveWhere(uint8_t persistent);
  std::vector<std::unique_ptr<TDBTable>> tables_;
  int32_t activeIndex_ = -1;
};

}  // namespace kest
