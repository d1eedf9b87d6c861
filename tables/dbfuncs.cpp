/*
 * Binds the script system's table functions to a TDBManager. Each registered lambda reads its
 * arguments from the call, acts on a named table, the active table or the current record, and
 * stores its answer in c.result. OnActive and OnCurrent wrap bodies so that a missing active table
 * or current record answers FALSE before the body runs. The lambdas capture db by reference, so
 * the manager must outlive the registered functions. RegisterTableFunctions installs the three
 * groups.
 */
#include "tables/dbfuncs.h"

#include <string_view>
#include <vector>

#include "script/params.h"
#include "script/strfuncs.h"
#include "script/sysfuncs.h"
#include "tables/dbs.h"
#include "vfs/streams.h"

namespace kest {

namespace {

// Argument i exists when the call has more than i arguments: with 3 arguments, indices 0 to 2.
bool Has(const TSysFuncCall& c, int32_t i) { return c.Count() > i; }
std::string Str(const TSysFuncCall& c, int32_t i) { return c.Arg(i).GetStr(); }
// A switch: FALSE when the argument is missing.
bool Switch(const TSysFuncCall& c, int32_t i) { return Has(c, i) && c.Arg(i).GetBool(); }

// The selection arguments from position `first`: names, values, ignoreCase, partial.
// Names without values select every record, as no names do.
TDBMatch MatchArgs(const TSysFuncCall& c, int32_t first) {
  TDBMatch m;
  // The pointers point into the call's own arguments, so a TDBMatch must not outlive the call.
  if (Has(c, first + 1)) {
    m.names = &c.Arg(first);
    m.values = &c.Arg(first + 1);
  }
  m.ignoreCase = Switch(c, first + 2);
  m.partial = Switch(c, first + 3);
  return m;
}

// The named table (argument i) or, without the argument, the active one.
TDBTable* NamedOrActive(const TDBManager& db, const TSysFuncCall& c, int32_t i) {
  // A named table that does not exist gives null, as does the lack of an active table.
  return Has(c, i) ? db.FindTable(Str(c, i)) : db.ActiveTable();
}

void RegisterManagerFunctions(TSysFuncMan& f, TDBManager& db) {
  f.Register(F_DBCreateTable, [&db](TSysFuncCall& c) {
    // TRUE when CreateTable answers an index of 0 or more.
    c.result.SetBool(db.CreateTable(Str(c, 0), c.Arg(1).GetBool()) >= 0);
  });
  f.Register(F_DBSetActive, [&db](TSysFuncCall& c) { c.result.SetBool(db.SetActiveTable(Str(c, 0))); });
  f.Register(F_DBDeleteTable, [&db](TSysFuncCall& c) {
    if (Has(c, 0))
      db.DeleteTable(Str(c, 0));
    else
      db.DeleteTableAt(db.ActiveIndex());  // nothing when none is active
    // Always answers FALSE, whatever was deleted.
    c.result.SetBool(false);
  });
  f.Register(F_DBGetActive, [&db](TSysFuncCall& c) {
    const TDBTable* t = db.ActiveTable();
    c.result.SetStr(t ? t->Name() : std::string());
  });
  f.Register(F_DBRecordCount, [&db](TSysFuncCall& c) {
    const TDBTable* t = NamedOrActive(db, c, 0);
    // -1 for a missing table, which a script can tell apart from the 0 of an empty table.
    c.result.SetInt(t ? t->RecordCount() : -1);
  });
  // The optional argument is accepted and not used: the answer is always the active
  // table's record number, as titles made for the system have always seen it.
  f.Register(F_DBGetRecNo, [&db](TSysFuncCall& c) {
    const TDBTable* t = db.ActiveTable();
    c.result.SetInt(t ? t->RecNo() : -1);
  });
  f.Register(F_DBClearRecord, [&db](TSysFuncCall& c) {
    TDBTable* t = NamedOrActive(db, c, 0);
    if (t) t->ClearRecords();
    // TRUE exactly when a table was found to clear.
    c.result.SetBool(t != nullptr);
  });
  f.Register(F_DBClearTable, [&db](TSysFuncCall&) { db.Clear(); });  // stores no result

  // The direct functions: (table, names, values, ignoreCase, partial, field, value).
  f.Register(F_DBDirectGetInt, [&db](TSysFuncCall& c) {
    // Arguments 1 to 4 are the selection, 5 is the field name, and 6 is read with the function's
    // own type.
    c.result.SetInt(db.DirectGetInt(Str(c, 0), MatchArgs(c, 1), Str(c, 5), c.Arg(6).GetInt()));
  });
  f.Register(F_DBDirectGetFloat, [&db](TSysFuncCall& c) {
    c.result.SetFloat(db.DirectGetFloat(Str(c, 0), MatchArgs(c, 1), Str(c, 5), c.Arg(6).GetFloat()));
  });
  f.Register(F_DBDirectGetBool, [&db](TSysFuncCall& c) {
    c.result.SetBool(db.DirectGetBool(Str(c, 0), MatchArgs(c, 1), Str(c, 5), c.Arg(6).GetBool()));
  });
  f.Register(F_DBDirectGetStr, [&db](TSysFuncCall& c) {
    c.result.SetStr(db.DirectGetStr(Str(c, 0), MatchArgs(c, 1), Str(c, 5), Str(c, 6)));
  });
  f.Register(F_DBDirectSetInt, [&db](TSysFuncCall& c) {
    c.result.SetBool(db.DirectSetInt(Str(c, 0), MatchArgs(c, 1), Str(c, 5), c.Arg(6).GetInt()));
  });
  f.Register(F_DBDirectSetFloat, [&db](TSysFuncCall& c) {
    c.result.SetBool(db.DirectSetFloat(Str(c, 0), MatchArgs(c, 1), Str(c, 5), c.Arg(6).GetFloat()));
  });
  f.Register(F_DBDirectSetBool, [&db](TSysFuncCall& c) {
    c.result.SetBool(db.DirectSetBool(Str(c, 0), MatchArgs(c, 1), Str(c, 5), c.Arg(6).GetBool()));
  });
  f.Register(F_DBDirectSetStr, [&db](TSysFuncCall& c) {
    c.result.SetBool(db.DirectSetStr(Str(c, 0), MatchArgs(c, 1), Str(c, 5), Str(c, 6)));
  });
}

// Registers a function on the active table: FALSE when no table is active.
template <class Body>
void OnActive(TSysFuncMan& f, TDBManager& db, int32_t id, Body body) {
  // body is copied into the registered lambda. The active table is looked up again on each call
  // because scripts can change it.
  f.Register(id, [&db, body](TSysFuncCall& c) {
    TDBTable* t = db.ActiveTable();
    if (!t) {
      c.result.SetBool(false);
      return;
    }
    body(c, *t);
  });
}

void RegisterActiveTableFunctions(TSysFuncMan& f, TDBManager& db, TDBFileAccess files) {
  OnActive(f, db, F_DBAddField, [](TSysFuncCall& c, TDBTable& t) {
    // The width argument is optional and is 0 without it.
    const int32_t width = Has(c, 2) ? c.Arg(2).GetInt() : 0;
    c.result.SetBool(t.AddField(Str(c, 0), c.Arg(1).GetInt(), width) >= 0);
  });
  OnActive(f, db, F_DBSetRecNo, [](TSysFuncCall& c, TDBTable& t) { c.result.SetBool(t.SetRecNo(c.Arg(0).GetInt())); });
  OnActive(f, db, F_DBInsert, [](TSysFuncCall& c, TDBTable& t) {
    // When no record can be added, the call answers FALSE and sets no fields.
    if (!t.AppendRecord()) {
      c.result.SetBool(false);
      return;
    }
    // Argument i goes into field i through the setter of its own kind.
    const int32_t r = t.RecNo();
    // Arguments beyond the table's fields are ignored. An argument of any other kind leaves its
    // field as the new record holds it.
    for (int32_t i = 0; i < c.Count() && i < t.Fields().Count(); ++i) {
      const TCustomParam& v = c.Arg(i);
      switch (v.GetKind()) {
        case PT_INT: t.SetFieldInt(r, i, v.GetInt()); break;
        case PT_FLOAT: t.SetFieldFloat(r, i, v.GetFloat()); break;
        case PT_BOOL: t.SetFieldBool(r, i, v.GetBool()); break;
        case PT_STR: t.SetFieldStr(r, i, v.GetStr()); break;
        default: break;
      }
    }
    c.result.SetBool(true);
  });
  OnActive(f, db, F_DBFindFirst, [](TSysFuncCall& c, TDBTable& t) { c.result.SetBool(t.FirstRecord()); });
  OnActive(f, db, F_DBFindLast, [](TSysFuncCall& c, TDBTable& t) { c.result.SetBool(t.LastRecord()); });
  OnActive(f, db, F_DBFindNext, [](TSysFuncCall& c, TDBTable& t) { c.result.SetBool(t.NextRecord()); });
  OnActive(f, db, F_DBFindPrior, [](TSysFuncCall& c, TDBTable& t) { c.result.SetBool(t.PriorRecord()); });
  OnActive(f, db, F_DBLocate, [](TSysFuncCall& c, TDBTable& t) {
    std::vector<int32_t> found;
    t.SelectRecords(found, MatchArgs(c, 0));
    // Only the first match becomes current. With no match the position is left unchanged and the
    // answer is FALSE.
    c.result.SetBool(!found.empty() && t.SetRecNo(found[0]));
  });
  OnActive(f, db, F_DBLoadTsvFile, [&db, files](TSysFuncCall& c, TDBTable&) {
    const std::string name = Str(c, 0);
    // Both file callbacks must be set, and a missing file leaves the table untouched.
    if (files.exists && files.read && files.exists(name)) {
      TMemoryStream m;
      files.read(m, name);
      // The active table again: asking for a disc runs no script, but stay safe.
      TDBTable* t = db.ActiveTable();
      if (t && m.Size() > 0) {
        const auto& bytes = m.Bytes();
        // The header and as many lines as a table holds records.
        t->LoadTsvLines(strfn::SplitLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                          size_t(kMaxRecords) + 1));
      }
    }
    // The answer is FALSE even after a successful load.
    c.result.SetBool(false);
  });
  f.Register(F_DBCopyTable, [&db](TSysFuncCall& c) {
    std::vector<int32_t> selected;
    // Without an active table nothing is selected, and CopyRecordsTo receives an empty list.
    if (TDBTable* t = db.ActiveTable()) t->SelectRecords(selected, MatchArgs(c, 1));
    c.result.SetBool(db.CopyRecordsTo(Str(c, 0), selected));
  });
  f.Register(F_DBInsertTable, [&db](TSysFuncCall& c) {
    const std::string source = Str(c, 0);
    // Records are selected in the source table and then inserted under the source's name.
    TDBTable* s = db.FindTable(source);
    if (!s) {
      c.result.SetBool(false);
      return;
    }
    std::vector<int32_t> selected;
    s->SelectRecords(selected, MatchArgs(c, 1));
    c.result.SetBool(db.InsertRecordsFrom(source, selected));
  });
  OnActive(f, db, F_DBSort, [](TSysFuncCall& c, TDBTable& t) {
    t.SortRecords(c.Arg(0), c.Arg(1));
    // Answers TRUE whatever the sort did.
    c.result.SetBool(true);
  });
}

// Registers a function on the current record of the active table: FALSE when no table
// is active or it has no current record.
template <class Body>
void OnCurrent(TSysFuncMan& f, TDBManager& db, int32_t id, Body body) {
  OnActive(f, db, id, [body](TSysFuncCall& c, TDBTable& t) {
    // This check runs inside OnActive, so an active table always exists here.
    if (!t.CurrentRecord()) {
      c.result.SetBool(false);
      return;
    }
    body(c, t);
  });
}

void RegisterRecordFunctions(TSysFuncMan& f, TDBManager& db) {
  OnCurrent(f, db, F_DBDelete, [](TSysFuncCall& c, TDBTable& t) { c.result.SetBool(t.DeleteRecord()); });
  OnCurrent(f, db, F_DBSetInt, [](TSysFuncCall& c, TDBTable& t) { c.result.SetBool(t.SetIntByName(Str(c, 0), c.Arg(1).GetInt())); });
  OnCurrent(f, db, F_DBSetFloat, [](TSysFuncCall& c, TDBTable& t) { c.result.SetBool(t.SetFloatByName(Str(c, 0), c.Arg(1).GetFloat())); });
  OnCurrent(f, db, F_DBSetBool, [](TSysFuncCall& c, TDBTable& t) { c.result.SetBool(t.SetBoolByName(Str(c, 0), c.Arg(1).GetBool())); });
  OnCurrent(f, db, F_DBSetStr, [](TSysFuncCall& c, TDBTable& t) { c.result.SetBool(t.SetStrByName(Str(c, 0), Str(c, 1))); });
  OnCurrent(f, db, F_DBCopy, [&db](TSysFuncCall& c, TDBTable& t) {
    TDBTable* target = db.FindTable(Str(c, 0));
    // Copies only between tables with the same fields. A missing target or different fields answer
    // FALSE without appending.
    c.result.SetBool(target && target->Fields().SameFields(t.Fields()) && target->AppendCopy(t.CurrentRecord()));
  });

  // The readers answer 0, 0.0, FALSE or "" when there is nothing to read.
  f.Register(F_DBGetInt, [&db](TSysFuncCall& c) {
    int32_t v = 0;
    // A missing table or field leaves the default, since the result of the Get...ByName call is
    // not read.
    if (const TDBTable* t = db.ActiveTable()) t->GetIntByName(Str(c, 0), v);
    c.result.SetInt(v);
  });
  f.Register(F_DBGetFloat, [&db](TSysFuncCall& c) {
    Float v = 0;
    if (const TDBTable* t = db.ActiveTable()) t->GetFloatByName(Str(c, 0), v);
    c.result.SetFloat(v);
  });
  f.Register(F_DBGetBool, [&db](TSysFuncCall& c) {
    bool v = false;
    if (const TDBTable* t = db.ActiveTable()) t->GetBoolByName(Str(c, 0), v);
    c.result.SetBool(v);
  });
  f.Register(F_DBGetStr, [&db](TSysFuncCall& c) {
    std::string v;
    if (const TDBTable* t = db.ActiveTable()) t->GetStrByName(Str(c, 0), v);
    c.result.SetStr(v);
  });
}

}  // namespace

void RegisterTableFunctions(TSysFuncMan& funcs, TDBManager& tables, TDBFileAccess files) {
  RegisterManagerFunctions(funcs, tables);
  // The file access is moved into the one group that reads files.
  RegisterActiveTableFunctions(funcs, tables, std::move(files));
  RegisterRecordFunctions(funcs, tables);
}

}  // namespace kest
