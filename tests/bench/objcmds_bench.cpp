// Creation commands: a page of 1,000 box commands with 20 properties each, run in one frame
// step, against making the same boxes and writing the same values from C++ (what the
// generic creation path adds to the setters: the expressions and the dispatch).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/callman.h"
#include "objects/litemex_images.h"
#include "objects/litems.h"
#include "script/paramcoll.h"
#include "tests/engine/script_env.h"

namespace {

constexpr int kBoxes = 1000;

// The twenty properties of every box, with their values.
const std::vector<std::pair<int32_t, int32_t>> kProps = {
    {kest::PR_LEFT, 10},         {kest::PR_TOP, 20},          {kest::PR_WIDTH, 30},       {kest::PR_HEIGHT, 40},
    {kest::PR_COLOR, 0x336699},  {kest::PR_ALPHA, 200},       {kest::PR_BORDERWIDTH, 2},  {kest::PR_BORDERCOLOR, 0},
    {kest::PR_PRIORITY, 5},      {kest::PR_OFFSETX, 1},       {kest::PR_OFFSETY, 2},      {kest::PR_IGNOREMOUSE, 0},
    {kest::PR_CLIPLEFT, 0},      {kest::PR_CLIPTOP, 0},       {kest::PR_CLIPWIDTH, 0},    {kest::PR_CLIPHEIGHT, 0},
    {kest::PR_BLURSPAN, 0},      {kest::PR_BLURDELAY, 0},     {kest::PR_REPEAT, 0},       {kest::PR_AUTOSCRAP, 0},
};

// Members are built in declaration order, which matters here: funcs needs vars, and cm needs funcs
// and host. The constructor also writes the script page that the command benchmark runs.
struct Scene {
  kest::TParamCollection vars;
  kest::TSysFuncMan funcs{vars};
  kest::test::Host host;
  kest::TKestBaseList objects;
  kest::TCallMan cm{funcs, host};
  Scene() {
    kest::RegisterImageKinds();
    objects.SetWidth(640);
    objects.SetHeight(480);
    cm.Objects = &objects;
    // Declares the integer variable x, which the page's last Calc line assigns.
    vars.SetItemName(vars.AddItem(kest::PT_INT), "x");
    std::string line = "BoxNew";
    // Builds one BoxNew line from all twenty properties, each written as name={value}. For
    // example, the first entry adds its property name followed by ={10}.
    for (const auto& [id, v] : kProps) line += std::string(" ") + kest::PropInfo(id).Name + "={" + std::to_string(v) + "}";
    std::string page = "chain on\n";
    // The page has 1,002 lines: the chain line, then kBoxes identical BoxNew lines, then the Calc
    // line.
    for (int i = 0; i < kBoxes; ++i) page += line + "\n";
    page += "Calc nochain {x = 1}\n";
    host.Add("boxes.ksb", page);
  }
};

void CreateBoxesByCommands(benchmark::State& st) {
  Scene s;
  for (auto _ : st) {
    s.cm.Start("boxes.ksb");
    s.cm.Step();
    // All kBoxes boxes must exist after a single Step, so any box not made within that one frame
    // step is reported as an error.
    if (s.objects.GetObjectCount() != kBoxes) st.SkipWithError("the boxes were not made");
    // Destroying the boxes is left out of the timing, so only creation is measured.
    st.PauseTiming();
    s.objects.DestroyAll();
    st.ResumeTiming();
  }
  // Reports boxes per second rather than runs per second.
  st.SetItemsProcessed(int64_t(st.iterations()) * kBoxes);
}

void CreateBoxesDirect(benchmark::State& st) {
  Scene s;
  for (auto _ : st) {
    for (int i = 0; i < kBoxes; ++i) {
      auto* o = static_cast<kest::TKestControl*>(s.objects.CreateByKind(kest::LT_BOX));
      o->SetParent(s.objects.ActiveScreen());
      for (const auto& [id, v] : kProps) {
        kest::TPropValue pv;
        pv.Kind = kest::PropInfo(id).Kind;
        pv.Int = v;
        // Int carries the value for every kind, and Flag is set whenever the value is nonzero, so
        // a flag-kind property gets the same truth value either way.
        pv.Flag = v != 0;
        o->SetProp(id, pv);
      }
      o->CreationFinished();
    }
    st.PauseTiming();
    s.objects.DestroyAll();
    st.ResumeTiming();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kBoxes);
}

}  // namespace

BENCHMARK(CreateBoxesDirect)->Name("Creation/baseline_direct_setters")->Unit(benchmark::kMicrosecond);
BENCHMARK(CreateBoxesByCommands)->Name("Creation/box_commands_20_props")->Unit(benchmark::kMicrosecond);
