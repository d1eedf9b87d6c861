// The DB functions called from compiled expressions, family by family: each step is an
// expression and the text of the value it gives.
#include "tables/dbfuncs.h"

#include <gtest/gtest.h>

#include <map>

#include "script/paramcoll.h"
#include "script/parser.h"
#include "script/sysfuncs.h"
#include "tables/dbs.h"
#include "vfs/streams.h"

using namespace kest;

namespace {

// Holds one script run's world: a parameter collection, the system functions bound to it, a table
// manager, and an in-memory set of files served through the table functions' file access. Each
// test makes its own Env, so tables never carry over between tests.
struct Env {
  TParamCollection vars;
  // Built from vars, so vars must stay declared above it.
  TSysFuncMan funcs{vars};
  TDBManager db;
  std::map<std::string, std::string> files;  // the title's files
  std::vector<std::string> asked;            // names whose existence was asked
  Env() {
    // Both callbacks capture this, so lookups and reads go to this Env's files and asked.
    TDBFileAccess access;
    // Records every name before answering, found or not, so a test can check which files were
    // looked for and in what order.
    access.exists = [this](const std::string& name) {
      asked.push_back(name);
      return files.count(name) > 0;
    };
    // files.at throws for a name not in the map. The stream is rewound after writing so the reader
    // starts at the first byte.
    access.read = [this](TStream& dest, const std::string& name) {
      const std::string& s = files.at(name);
      dest.WriteBuffer(s.data(), int64_t(s.size()));
      dest.SetPosition(0);
    };
    RegisterTableFunctions(funcs, db, access);
  }
  // Adds a variable of the given kind and fills it from text. Only two or more items make it an
  // array: {"kind", "level"} gets dims {2}, while {"HERB"} stays a single value set at index 0.
  TCustomParam& Declare(const std::string& name, int32_t kind, std::vector<std::string> items = {}) {
    TParamCollectionItem* item = vars.AddItem(kind);
    vars.SetItemName(item, name);
    TCustomParam& v = *item->Value();
    if (items.size() > 1) v.SetDims({int32_t(items.size())});
    for (size_t i = 0; i < items.size(); ++i) v.SetStrAt(int32_t(i), items[i]);
    return v;
  }
  // Runs "s = <expr>" and answers s as text ("error" when the run failed).
  std::string Eval(const std::string& expr) {
    if (!vars.FindItem("s")) Declare("s", PT_STR);
    vars.FindItem("s")->Value()->SetStr("<none>");
    // Each expression is compiled, written to a stream and loaded into a fresh parser, so the
    // written form is exercised as well as the compiler.
    TBuildKestParser b;
    b.Compile("s = " + expr);
    TMemoryStream m;
    b.WriteTo(m);
    m.SetPosition(0);
    TKestParser p;
    p.LoadFromStream(m);
    p.Execute(funcs);
    // Any run error hides the value, so a step that must produce a value fails visibly.
    return p.LastError().empty() ? vars.FindItem("s")->Value()->GetStr() : "error";
  }
  struct Step {
    const char* expr;
    const char* want;
  };
  // Steps run in order on the same Env, sharing its tables and active table. A failing step
  // reports its own expression.
  void Steps(const std::vector<Step>& steps) {
    for (const Step& s : steps) EXPECT_EQ(Eval(s.expr), s.want) << s.expr;
  }
};

}  // namespace

// With no table, getters answer their empty value, counts and record numbers answer -1, and the
// direct getters answer their default argument.
TEST(TableFunctions, WithoutAnActiveTableEverythingAnswersNothing) {
  Env e;
  e.Steps({
      {"DBGetActive()", ""},
      {"DBRecordCount()", "-1"},
      {"DBRecordCount(\"x\")", "-1"},
      {"DBGetRecNo()", "-1"},
      {"DBAddField(\"a\", 1)", "FALSE"},
      {"DBInsert(1, 2)", "FALSE"},
      {"DBSetRecNo(0)", "FALSE"},
      {"DBFindFirst()", "FALSE"},
      {"DBLocate(\"a\", 1)", "FALSE"},
      {"DBSort(\"a\", TRUE)", "FALSE"},
      {"DBDelete()", "FALSE"},
      {"DBSetInt(\"a\", 1)", "FALSE"},
      {"DBGetInt(\"a\")", "0"},
      {"DBGetFloat(\"a\")", "0"},
      {"DBGetBool(\"a\")", "FALSE"},
      {"DBGetStr(\"a\")", ""},
      {"DBCopy(\"x\")", "FALSE"},
      {"DBCopyTable(\"x\")", "FALSE"},
      {"DBInsertTable(\"x\")", "FALSE"},
      {"DBClearRecord()", "FALSE"},
      {"DBDeleteTable()", "FALSE"},
      {"DBLoadTsvFile(\"a.tsv\")", "FALSE"},
      {"DBDirectGetInt(\"x\", \"a\", 1, FALSE, FALSE, \"a\", 42)", "42"},
      {"DBDirectGetStr(\"x\", \"a\", 1, FALSE, FALSE, \"a\", \"d\")", "d"},
      {"DBDirectSetInt(\"x\", \"a\", 1, FALSE, FALSE, \"a\", 42)", "FALSE"},
  });
  EXPECT_TRUE(e.asked.empty());  // no file is looked for without an active table
}

// Record numbers start at 0. After two inserts the current record is the last one (1), and setting
// an out-of-range negative number leaves no current record (-1).
TEST(TableFunctions, TablesFieldsAndRecords) {
  Env e;
  e.Steps({
      {"DBCreateTable(\"Items\", FALSE)", "TRUE"},
      {"DBCreateTable(\"items\", TRUE)", "FALSE"},  // taken, without case
      {"DBCreateTable(\"\", TRUE)", "FALSE"},
      {"DBGetActive()", "Items"},
      {"DBAddField(\"name\", 4, 6)", "TRUE"},
      {"DBAddField(\"n\", \"1\")", "TRUE"},  // the kind read from text
      {"DBAddField(\"x\", 2)", "TRUE"},
      {"DBAddField(\"on\", 3)", "TRUE"},
      {"DBAddField(\"bad\", 5)", "FALSE"},
      {"DBAddField(\"empty\", 4)", "TRUE"},  // no width: holds only ""
      // Each argument through the setter of its own kind, extra ones passed over.
      {"DBInsert(\"Sword of light\", 2.5, \"7\", TRUE, \"e\", 99)", "TRUE"},
      {"DBGetStr(\"NAME\")", "Sword "},
      {"DBGetInt(\"n\")", "2"},
      {"DBGetFloat(\"x\")", "7"},
      {"DBGetBool(\"on\")", "TRUE"},
      {"DBSetStr(\"empty\", \"abc\")", "TRUE"},
      {"DBGetStr(\"empty\")", ""},
      {"DBInsert()", "TRUE"},
      {"DBRecordCount()", "2"},
      {"DBGetRecNo()", "1"},
      {"DBGetStr(\"name\")", ""},
      {"DBSetInt(\"n\", 3.5)", "TRUE"},  // the value read as an integer first
      {"DBSetFloat(\"n\", 3.5)", "TRUE"},
      {"DBGetInt(\"n\")", "4"},
      {"DBSetBool(\"name\", TRUE)", "TRUE"},
      {"DBGetStr(\"name\")", "TRUE"},
      {"DBSetInt(\"nope\", 1)", "FALSE"},
      {"DBGetInt(\"nope\")", "0"},
      {"DBFindNext()", "FALSE"},
      {"DBFindPrior()", "TRUE"},
      {"DBFindFirst()", "TRUE"},
      {"DBFindLast()", "TRUE"},
      {"DBSetRecNo(2)", "FALSE"},
      {"DBSetRecNo(-5)", "TRUE"},
      {"DBGetRecNo()", "-1"},
      {"DBSetInt(\"n\", 1)", "FALSE"},  // no current record
      {"DBDelete()", "FALSE"},
      {"DBSetRecNo(1)", "TRUE"},
      {"DBDelete()", "FALSE"},  // also when the record went
      {"DBRecordCount()", "1"},
      {"DBGetRecNo()", "0"},
      {"DBCreateTable(\"other\", TRUE)", "TRUE"},
      {"DBRecordCount(\"ITEMS\")", "1"},
      {"DBGetRecNo(\"items\")", "-1"},  // the argument is not used: the active table's
      {"DBClearRecord(\"items\")", "TRUE"},
      {"DBRecordCount(\"items\")", "0"},
      {"DBClearRecord(\"nope\")", "FALSE"},
      {"DBSetActive(\"nope\")", "FALSE"},
      {"DBGetActive()", "other"},
      {"DBSetActive(\"ITEMS\")", "TRUE"},
      {"DBDeleteTable(\"other\")", "FALSE"},  // removed all the same
      {"DBGetActive()", "Items"},
      {"DBDeleteTable()", "FALSE"},  // the active one
      {"DBGetActive()", ""},
      {"DBRecordCount(\"items\")", "-1"},
      {"DBDeleteTable()", "FALSE"},
      {"DBCreateTable(\"a\", FALSE)", "TRUE"},
      {"DBCreateTable(\"b\", TRUE)", "TRUE"},
      {"DBClearTable()", "FALSE"},  // stores nothing: the temporary keeps FALSE
      {"DBRecordCount(\"b\")", "-1"},
      {"DBGetActive()", ""},
  });
}

// Arrays declared here act as argument lists: keys and want pair fields with values by index, and
// order and down pair sort fields with directions.
TEST(TableFunctions, FindingSortingAndCopying) {
  Env e;
  // Paired with want: kind = 1 and level = 3. The first record matching both is record 0, "herb",
  // whose level is the text "3".
  e.Declare("keys", PT_STR, {"kind", "level"});
  e.Declare("want", PT_INT, {"1", "3"});
  e.Declare("text", PT_STR, {"HERB"});
  e.Declare("order", PT_STR, {"kind", "name"});
  // The first key ascending, the second descending.
  e.Declare("down", PT_BOOL, {"FALSE", "TRUE"});
  // Traced through the sort: the direct write rounds herb's kind 7.5 to 8, so the kinds are Herb+
  // 1, sword 2, shield 2, herb 8. Ascending kind with names descending gives Herb+, sword, shield,
  // herb. The current record stays "sword", now at 1.
  e.Steps({
      {"DBCreateTable(\"t\", FALSE)", "TRUE"},
      {"DBAddField(\"name\", 4, 10)", "TRUE"},
      {"DBAddField(\"kind\", 1)", "TRUE"},
      {"DBAddField(\"level\", 4, 3)", "TRUE"},
      {"DBInsert(\"herb\", 1, 3)", "TRUE"},
      {"DBInsert(\"sword\", 2, 3)", "TRUE"},
      {"DBInsert(\"Herb+\", 1, 3)", "TRUE"},
      {"DBInsert(\"shield\", 2, 1)", "TRUE"},
      // Locate: the values' kind decides; a text field holding "3" matches 3.
      {"DBLocate(keys, want)", "TRUE"},
      {"DBGetRecNo()", "0"},
      {"DBLocate(\"name\", \"herb+\")", "FALSE"},
      {"DBGetRecNo()", "0"},  // unchanged
      {"DBLocate(\"name\", \"herb+\", TRUE)", "TRUE"},
      {"DBGetRecNo()", "2"},
      {"DBLocate(\"name\", \"xHERBx\", TRUE, TRUE)", "TRUE"},  // the field inside the value
      {"DBGetStr(\"name\")", "herb"},
      {"DBLocate(\"nope\", 1)", "FALSE"},
      // Direct reads and writes leave the current record.
      {"DBDirectGetStr(\"T\", \"kind\", 2, FALSE, FALSE, \"name\", \"-\")", "sword"},
      {"DBDirectGetInt(\"t\", \"name\", \"shield\", FALSE, FALSE, \"level\", -1)", "1"},
      {"DBDirectGetFloat(\"t\", \"name\", \"axe\", FALSE, FALSE, \"level\", 0.5)", "0.5"},
      {"DBDirectGetBool(\"t\", \"name\", \"sword\", FALSE, FALSE, \"kind\", FALSE)", "TRUE"},
      {"DBDirectSetInt(\"t\", \"name\", \"shield\", FALSE, FALSE, \"level\", 5)", "TRUE"},
      {"DBDirectSetStr(\"t\", \"name\", \"axe\", FALSE, FALSE, \"level\", \"5\")", "FALSE"},
      {"DBDirectSetFloat(\"t\", \"name\", \"herb\", FALSE, FALSE, \"kind\", 7.5)", "TRUE"},
      {"DBDirectSetBool(\"t\", \"name\", \"herb\", FALSE, FALSE, \"nope\", TRUE)", "FALSE"},
      {"DBGetRecNo()", "0"},
      {"DBDirectGetInt(\"t\", \"name\", \"herb\", FALSE, FALSE, \"kind\", 0)", "8"},  // 7.5 to even
      // Sort on two keys, the second descending.
      {"DBSetRecNo(1)", "TRUE"},
      {"DBSort(order, down)", "TRUE"},
      {"DBGetRecNo()", "1"},
      {"DBGetStr(\"name\")", "sword"},
      {"DBFindFirst()", "TRUE"},
      {"DBGetStr(\"name\")", "Herb+"},
      {"DBFindLast()", "TRUE"},
      {"DBGetStr(\"name\")", "herb"},
      // Copies: to a table of other fields, with a selection and without.
      {"DBCopyTable(\"t\")", "FALSE"},
      {"DBCopyTable(\"nope\")", "FALSE"},
      {"DBCreateTable(\"herbs\", FALSE)", "TRUE"},
      {"DBSetActive(\"t\")", "TRUE"},
      {"DBCopyTable(\"herbs\", \"name\", text, TRUE, TRUE)", "TRUE"},
      {"DBRecordCount(\"herbs\")", "1"},
      {"DBCopyTable(\"herbs\", \"name\")", "TRUE"},  // names without values: every record
      {"DBRecordCount(\"herbs\")", "4"},
      {"DBGetActive()", "t"},
      {"DBInsertTable(\"herbs\", \"kind\", 2)", "TRUE"},
      {"DBRecordCount()", "6"},
      {"DBGetRecNo()", "5"},
      {"DBInsertTable(\"nope\")", "FALSE"},
      {"DBFindFirst()", "TRUE"},
      {"DBCopy(\"herbs\")", "TRUE"},
      {"DBRecordCount(\"herbs\")", "5"},
      {"DBCopy(\"t\")", "TRUE"},  // into itself
      {"DBRecordCount()", "7"},
      {"DBGetStr(\"name\")", "Herb+"},
      {"DBCreateTable(\"odd\", FALSE)", "TRUE"},
      {"DBAddField(\"NAME\", 4, 10)", "TRUE"},
      {"DBSetActive(\"t\")", "TRUE"},
      {"DBCopy(\"odd\")", "FALSE"},
      {"DBInsertTable(\"odd\")", "FALSE"},
  });
}

// Loading replaces the table's fields from the header row (name, optional kind and width) and its
// records from the following lines. The blank line gives no record, so three data lines become 3
// records, the last one current, and the old field reads as 0.
TEST(TableFunctions, LoadingATabSeparatedFile) {
  Env e;
  // Lines end in CRLF, LF or a lone CR. Inside a field, \" reads as a quote and \n as a CRLF line
  // break, as the later steps expect.
  e.files["data\\items.tsv"] =
      "name string 8\tprice int\tnote\r\n"
      "\x96\xF2\x91\x90\t30\t\\\"cheap\\\"\r\n"  // 薬草
      "\r\n"
      "\x8C\x95\t300\tline\\none\n"  // 剣
      "shield\t\t\r";
  // Exists but holds nothing. Loading it fails and leaves the table as it was.
  e.files["empty.tsv"] = "";
  e.Steps({
      {"DBCreateTable(\"t\", FALSE)", "TRUE"},
      {"DBAddField(\"old\", 1)", "TRUE"},
      {"DBInsert(1)", "TRUE"},
      {"DBLoadTsvFile(\"empty.tsv\")", "FALSE"},
      {"DBRecordCount()", "1"},  // an empty file leaves the table
      {"DBLoadTsvFile(\"missing.tsv\")", "FALSE"},
      {"DBRecordCount()", "1"},
      {"DBLoadTsvFile(\"data\\\\items.tsv\")", "FALSE"},  // FALSE also when it loaded
      {"DBRecordCount()", "3"},
      {"DBGetRecNo()", "2"},
      {"DBGetInt(\"old\")", "0"},
      {"DBLocate(\"price\", 300)", "TRUE"},
      {"DBGetStr(\"name\")", "\x8C\x95"},
      {"DBGetStr(\"note\")", "line\r\none"},
      {"DBFindFirst()", "TRUE"},
      {"DBGetStr(\"note\")", "\"cheap\""},
  });
  // Each load asks for its file exactly once. The doubled backslash in the script text reaches the
  // file access as a single one.
  EXPECT_EQ(e.asked, (std::vector<std::string>{"empty.tsv", "missing.tsv", "data\\items.tsv"}));
}
