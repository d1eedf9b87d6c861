// Compiled expressions as page files and saves carry them: any bytes either load or raise a
// load error; what loads saves to the same bytes and runs without crashing, leaving no
// temporaries behind, and runs alike through the collection and from a plan.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "script/paramcoll.h"
#include "script/parser.h"
#include "vfs/streams.h"

using namespace kest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream in{std::vector<uint8_t>(data, data + size)};
  TKestParser p;
  try {
    p.LoadFromStream(in);
  } catch (const EKestBadData&) {
    return 0;
  }
  TMemoryStream out;
  p.SaveToStream(out);
  // Flag bytes other than 0 and 1 load as TRUE and save as 1; compare after one round.
  TKestParser q;
  out.SetPosition(0);
  q.LoadFromStream(out);
  TMemoryStream again;
  q.SaveToStream(again);
  if (again.Bytes() != out.Bytes()) std::abort();

  // Three runs through the collection, three in the default way (a plan from the second
  // run on) on the same variables: the same errors, results and variables.
  std::string outcome[2];
  for (int way = 0; way < 2; ++way) {
    TParamCollection vars;
    TSysFuncMan funcs(vars);
    for (const char* name : {"a", "b", "x"}) {
      TParamCollectionItem* item = vars.AddItem(PT_INT);
      vars.SetItemName(item, name);
    }
    vars.SetItemName(vars.AddItem(PT_STR), "s");
    vars.SetItemName(vars.AddItem(PT_FLOAT), "f");
    vars.FindItem("a")->Value()->SetDims({3, 4});
    vars.FindItem("b")->Value()->SetInt(2);
    vars.AddItem(PT_STR);
    const int before = vars.Count();
    TKestParser run;
    run.Assign(p);
    run.SetRunMode(way == 0 ? TKestParser::TRunMode::Collection : TKestParser::TRunMode::Bound);
    for (int k = 0; k < 3; ++k) {
      try {
        run.Execute(funcs);
      } catch (const EKest& e) {
        outcome[way] += std::string("raised ") + e.what();
      }
      if (vars.Count() != before) std::abort();
      outcome[way] += "|" + run.LastError() + "|";
      if (run.Result()) outcome[way] += std::to_string(run.Result()->GetKind()) + ":" + run.Result()->GetStr();
      for (int i = SV_COUNT; i < vars.Count(); ++i) {
        const TCustomParam& v = *vars.Item(i)->Value();
        for (int32_t e = 0; e < v.GetCount(); ++e) outcome[way] += "," + v.GetStrAt(e);
      }
    }
  }
  if (outcome[0] != outcome[1]) std::abort();
  return 0;
}
