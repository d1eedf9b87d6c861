// The object and screen commands run from pages in their text form (what `kesttool page
// asm` assembles): creation through masks, defaults and the creation order, the holders,
// and the screen flip with its transition, snapshot, carried objects and saved state.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "engine/callman.h"
#include "engine/modules/objcmds.h"
#include "engine/modules/screencmds.h"
#include "common/clock.h"
#include "gfx/dibx.h"
#include "gfx/wipes.h"
#include "gfx/zarnman.h"
#include "gfx/zarns.h"
#include "objects/litemex_images.h"
#include "objects/litemex_label.h"
#include "objects/litems.h"
#include "objects/litems_timers.h"
#include "script/parser.h"
#include "tests/engine/script_env.h"
#include "tests/objects/test_kinds.h"
#include "platform/font/fake_font_service.h"
#include "text/fontpixels.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace kest {
namespace {

using test::TTestControl;

// A kind that records every property written by the creation, the hooks called around it,
// and answers reads from what was written. Its width follows a "picture" whose width is ten
// pixels per character of PR_SOURCE, scaled by PR_ZOOMX, when FitSizeToPicture is called.
template <class Base>
class TRecorder : public Base {
 public:
  TRecorder(TKestBaseList* owner, int32_t kind) : Base(owner), kind_(kind) {}
  int32_t Kind() const override { return kind_; }
  bool GetProp(int32_t id, TPropValue& out) const override {
    auto it = props.find(id);
    if (it != props.end()) return out = it->second, true;
    return Base::GetProp(id, out);
  }
  void SetProp(int32_t id, const TPropValue& v) override {
    writes.emplace_back(id, v);
    props[id] = v;
    Base::SetProp(id, v);
  }
  void KeepCreationExpr(int32_t id, const TKestParser& e) override {
    hooks.push_back("keep " + std::to_string(id) + (e.Count() > 0 ? " expr" : " empty"));
  }
  void FitSizeToPicture() override {
    hooks.push_back("fit");
    if constexpr (std::is_base_of_v<TKestControl, Base>) {
      const int32_t w = int32_t(this->ReadProp(PR_SOURCE).Str.size()) * 10 * this->IntProp(PR_ZOOMX) / 256;
      this->SetWidth(w);
    }
  }
  void CreationFinished() override { hooks.push_back("finished"); }
  void SetPlayState(int32_t s) override { hooks.push_back("play " + std::to_string(s)); }

  std::vector<std::pair<int32_t, TPropValue>> writes;
  std::map<int32_t, TPropValue> props;
  std::vector<std::string> hooks;

 private:
  int32_t kind_;
};
using TControlRecorder = TRecorder<TKestControl>;
using TComponentRecorder = TRecorder<TKestComponent>;

// Registers kinds for the time of a test and puts back what was there.
class TKindScope {
 public:
  void Set(int32_t code, TKindFactory f) { saved_.emplace_back(code, RegisterKind(code, f)); }
  ~TKindScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) RegisterKind(it->first, it->second);
  }

 private:
  std::vector<std::pair<int32_t, TKindFactory>> saved_;
};

template <int32_t K>
std::unique_ptr<TKestObject> MakeControlRecorder(TKestBaseList* o) {
  return std::make_unique<TControlRecorder>(o, K);
}
template <int32_t K>
std::unique_ptr<TKestObject> MakeComponentRecorder(TKestBaseList* o) {
  return std::make_unique<TComponentRecorder>(o, K);
}
std::unique_ptr<TKestObject> MakeTestControl(TKestBaseList* o) { return std::make_unique<TTestControl>(o); }

struct Env {
  TParamCollection vars;
  TSysFuncMan funcs{vars};
  test::Host host;
  TTimerList queue;
  test::Senders senders;
  TKestBaseList objects;
  std::unique_ptr<TCallMan> cm = std::make_unique<TCallMan>(funcs, host, &queue, &senders);
  std::vector<std::string> notes;
  Env() {
    for (const char* n : {"a", "b", "c"}) vars.SetItemName(vars.AddItem(PT_INT), n);
    cm->Objects = &objects;
    cm->Diagnostic = [this](const std::string& n) { notes.push_back(n); };
    cm->MaxPassesPerStep = 1000;  // a frame step that hangs shows as a note
    objects.SetWidth(40);
    objects.SetHeight(20);
  }
  int32_t Var(const char* n) { return vars.FindItem(n)->Value()->GetInt(); }
  void Run(const std::string& page, int steps = 1) {
    host.Add("main.ksb", page);
    cm->Start("main.ksb");
    for (int i = 0; i < steps; ++i) cm->Step();
  }
  // One frame of the player: the clock moves, the script steps, objects update and the
  // screens are drawn into the output.
  void Frame() {
    host.clock += host.delta;
    cm->Step();
    objects.Update();
    objects.Draw();
    objects.ClearDirty();
  }
  TColorRef Shown(int32_t x = 20, int32_t y = 10) {
    auto& out = static_cast<TDIBX&>(*objects.GetSurface());
    return out.Image().PixelToColor(out.GetPixel(x, y));
  }
  TTestControl* Box(const std::string& name, TColorRef color, TKestControl* parent) {
    auto* c = objects.Create<TTestControl>();
    c->SetName(name);
    c->fill = true;
    c->SetColor(int32_t(color));
    c->SetBounds(0, 0, 40, 20);
    c->SetParent(parent);
    return c;
  }
};

template <class R = TControlRecorder>
R* Named(Env& e, const std::string& name) {
  return dynamic_cast<R*>(e.objects.FindObject(name));
}

TPropValue IntV(int32_t v) { return TPropValue::OfInt(v); }

bool SameValue(const TPropValue& a, const TPropValue& b) {
  if (a.Kind != b.Kind) return false;
  switch (a.Kind) {
    case PT_INT: return a.Int == b.Int;
    case PT_FLOAT: return a.Real == b.Real;
    case PT_BOOL: return a.Flag == b.Flag;
    default: return a.Str == b.Str;
  }
}

TEST(Creation, ValuesMissingFromARecordTakeTheCreationDefaults) {
  TKindScope kinds;
  kinds.Set(LT_BOX, MakeControlRecorder<LT_BOX>);
  kinds.Set(LT_IMAGES, MakeControlRecorder<LT_IMAGES>);
  Env e;
  // Every property of the BoxNew line is in the mask; each expression yields nothing.
  e.Run("chain on\n"
        "BoxNew PR_NAME={\"d\"} PR_ZOOMX={} PR_ZOOMY={} PR_COLOR={} PR_BORDERCOLOR={} PR_HOVERCOLOR={} "
        "PR_ALPHA={} PR_FONTHEIGHT={} PR_VOLUME={} PR_VISIBLE={} PR_OVERLAY={} PR_COLCOUNT={} PR_ROWCOUNT={} "
        "PR_AMP={} PR_SMALLCHANGE={} PR_LARGECHANGE={} PR_GLYPHWIDTH={} PR_GLYPHHEIGHT={} PR_TEXTDELAY={} "
        "PR_WAVELEN={} PR_LEFT={} PR_FONTNAME={} PR_PARAM1={} PR_ANTIALIAS={} PR_TAG={} PR_BRIGHTNESS={}\n"
        // The mask of ImgNew holds only the name and the left: nothing else is written.
        "ImgNew PR_NAME={\"p\"} PR_LEFT={7}\n"
        "ImgNew PR_NAME={\"q\"} PR_LEFT={}\n");
  auto* d = Named(e, "d");
  ASSERT_TRUE(d);
  const std::map<int32_t, TPropValue> expected = {
      {PR_ZOOMX, IntV(256)},         {PR_ZOOMY, IntV(256)},         {PR_COLOR, IntV(-1)},
      {PR_BORDERCOLOR, IntV(-1)},    {PR_HOVERCOLOR, IntV(-1)},     {PR_ALPHA, IntV(255)},
      {PR_FONTHEIGHT, IntV(16)},     {PR_VOLUME, IntV(1000)},       {PR_VISIBLE, TPropValue::OfBool(true)},
      {PR_OVERLAY, TPropValue::OfBool(true)}, {PR_COLCOUNT, IntV(1)}, {PR_ROWCOUNT, IntV(1)},
      {PR_AMP, IntV(1)},             {PR_SMALLCHANGE, IntV(1)},     {PR_LARGECHANGE, IntV(1)},
      {PR_GLYPHWIDTH, IntV(1)},      {PR_GLYPHHEIGHT, IntV(1)},     {PR_TEXTDELAY, IntV(256)},
      {PR_WAVELEN, IntV(100)},       {PR_LEFT, IntV(0)},            {PR_FONTNAME, TPropValue::OfStr("")},
      {PR_PARAM1, TPropValue::OfFloat(0)}, {PR_ANTIALIAS, TPropValue::OfBool(false)},
      {PR_TAG, TPropValue::OfStr("")},
      // Read default 255, creation default 0: the two sets stay apart.
      {PR_BRIGHTNESS, IntV(0)},
  };
  EXPECT_EQ(d->props.size(), expected.size());
  EXPECT_EQ(d->Name(), "d");
  for (const auto& [id, v] : expected) {
    ASSERT_TRUE(d->props.count(id)) << PropInfo(id).Name;
    EXPECT_TRUE(SameValue(d->props.at(id), v)) << PropInfo(id).Name;
  }
  EXPECT_EQ(d->Color(), -1);  // the control's own colour field took the default too
  EXPECT_EQ(d->Parent(), e.objects.ActiveScreen());

  // Without the property in the mask the object keeps its own initial values: visible,
  // colour 0 (the read default of the table would be white).
  auto* p = Named(e, "p");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->writes.size(), 1u);
  EXPECT_TRUE(p->IsVisible());
  EXPECT_EQ(p->Color(), 0);
  EXPECT_EQ(p->Left(), 7);
  EXPECT_EQ(Named(e, "q")->Left(), 0);
  EXPECT_TRUE(e.notes.empty());
}

// The caption commands make labels and picture-font labels. A picture-font label starts at
// alpha 0 and its command gives it 255, also when the page's records carry no alpha.
TEST(Creation, TheCaptionCommandsMakeLabels) {
  TKindScope kinds;
  kinds.Set(LT_LABEL, nullptr);
  kinds.Set(LT_CGLABEL, nullptr);
  RegisterLabelKinds();
  TFakeFontService fonts;
  fonts.AddFace(kDefaultFaceName).DefaultAdvance = 5;  // every character: no ink, 5 wide
  TFontPixelManager glyphs(fonts);
  TFontPixelManager::SetInstance(&glyphs);
  struct TReset {
    ~TReset() { TFontPixelManager::SetInstance(nullptr); }
  } reset;
  {
    Env e;
    e.Run("chain on\n"
          "Caption PR_NAME={\"who\"} PR_TEXT={\"Aoi\"} PR_LEFT={4}\n"
          "CGCaption PR_NAME={\"score\"} PR_TEXT={\"12\"} PR_GLYPHWIDTH={8} PR_GLYPHHEIGHT={}\n");
    auto* who = dynamic_cast<TKestLabel*>(e.objects.FindObject("who"));
    ASSERT_TRUE(who);
    EXPECT_EQ(who->Width(), 15);
    EXPECT_EQ(who->Height(), 12);  // the label's own font height: the record has none
    EXPECT_EQ(who->Left(), 4);
    auto* score = dynamic_cast<TKestCGLabel*>(e.objects.FindObject("score"));
    ASSERT_TRUE(score);
    EXPECT_EQ(score->Alpha(), 255);
    EXPECT_EQ(score->Width(), 16);
    EXPECT_EQ(score->Height(), 1);
  }
  Env e;
  e.Run("chain on\n"
        "Caption PR_NAME={\"who\"} PR_TEXT={\"A\"} PR_FONTHEIGHT={}\n"
        "CGCaption PR_NAME={\"dim\"} PR_ALPHA={7}\n"
        "CGCaption PR_NAME={\"lit\"} PR_ALPHA={}\n");
  EXPECT_EQ(e.objects.FindObject("who")->IntProp(PR_FONTHEIGHT), 16);
  EXPECT_EQ(e.objects.FindObject("dim")->IntProp(PR_ALPHA), 7);
  EXPECT_EQ(e.objects.FindObject("lit")->IntProp(PR_ALPHA), 255);
  EXPECT_TRUE(e.notes.empty());
}

TEST(Creation, PropertiesAreWrittenInTheCreationOrder) {
  TKindScope kinds;
  kinds.Set(LT_BOX, MakeControlRecorder<LT_BOX>);
  Env e;
  // A record with every property, each yielding nothing.
  std::string line = "BoxNew";
  for (int32_t id = 0; id < kPropCount; ++id) line += std::string(" ") + PropInfo(id).Name + "={}";
  e.Run(line + "\n");
  auto* o = dynamic_cast<TControlRecorder*>(e.objects.GetObject(0));
  ASSERT_TRUE(o);
  // The order of the system, written out here on its own.
  std::vector<int32_t> order = {0, 1, 2, 7, 132, 100, 5, 6, 3, 4, 8, 157, 9, 10, 11, 12, 13, 14, 159, 160};
  for (int32_t i = 15; i <= 24; ++i) order.push_back(i);
  for (int32_t i : {153, 154, 155, 156}) order.push_back(i);
  for (int32_t i = 25; i <= 29; ++i) order.push_back(i);
  order.push_back(162);
  for (int32_t i = 30; i <= 79; ++i) order.push_back(i);
  order.push_back(161);
  for (int32_t i = 80; i <= 99; ++i) order.push_back(i);
  for (int32_t i = 101; i <= 131; ++i) order.push_back(i);
  for (int32_t i = 133; i <= 152; ++i) order.push_back(i);
  for (int32_t i : {158, 163, 164}) order.push_back(i);
  ASSERT_EQ(order.size(), size_t(kPropCount));
  // An empty name keeps the automatic one and the parent is placed, not written; read-only
  // properties and the extra displacement are carried but never written.
  std::vector<int32_t> written;
  for (int32_t id : order)
    if (id != PR_NAME && id != PR_PARENT && id != PR_PLUSX && id != PR_PLUSY && id != PR_CARETX &&
        id != PR_CARETY && id != PR_APPEARX && id != PR_APPEARY && id != PR_PLAYING && id != PR_COMPOTYPE &&
        id != PR_CARETHEIGHT && id != PR_COUNT)
      written.push_back(id);
  std::vector<int32_t> got;
  for (const auto& w : o->writes) got.push_back(w.first);
  EXPECT_EQ(got, written);
  EXPECT_EQ(o->Name(), "object0");
  EXPECT_EQ(o->hooks, (std::vector<std::string>{"fit", "finished"}));
}

TEST(Creation, APropertyThatDependsOnOthersSeesThemWritten) {
  TKindScope kinds;
  kinds.Set(LT_BOX, MakeControlRecorder<LT_BOX>);
  Env e;
  auto* panel = e.Box("panel", 0, e.objects.ActiveScreen());
  panel->SetLeft(100);
  // The record lists the left first; the source, the zoom and the parent are written before
  // it, so the size taken from the picture at the left is 4 * 10 * 128 / 256 and replaces
  // the width written earlier, and the object lies inside its parent.
  e.Run("BoxNew PR_NAME={\"s\"} PR_LEFT={3} PR_WIDTH={999} PR_ZOOMX={128} PR_SOURCE={\"abcd\"} "
        "PR_PARENT={\"panel\"}\n");
  auto* s = Named(e, "s");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Width(), 20);
  EXPECT_EQ(s->Parent(), panel);
  EXPECT_EQ(s->DrawX(), 103);
}

TEST(Creation, NamesParentsAndStyles) {
  TKindScope kinds;
  kinds.Set(LT_BOX, MakeControlRecorder<LT_BOX>);
  Env e;
  TKestControl* back = e.objects.BackScreen();
  e.Box("holder", 0, back);
  e.Run("chain on\n"
        "BoxNew PR_NAME={\"x\"} PR_PARENT={\"missing\"} PR_FONTSTYLE={31}\n"
        "BoxNew PR_NAME={\"x\"} PR_PARENT={\"holder\"} PR_FONTSTYLE={}\n"
        "BoxNew PR_NAME={\"self\"} PR_PARENT={\"self\"} PR_FONTSTYLE={2}\n"
        "BoxNew PR_NAME={} PR_PARENT={} PR_FONTSTYLE={a = 1}\n");
  // A parent that names nothing: the active screen. The name given twice: the older control
  // keeps a numbered name.
  auto* older = Named(e, "x_2");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->Parent(), e.objects.ActiveScreen());
  EXPECT_EQ(older->props.at(PR_FONTSTYLE).Int, 15);  // the low four bits
  auto* x = Named(e, "x");
  EXPECT_EQ(x->Parent()->Name(), "holder");
  EXPECT_EQ(x->props.at(PR_FONTSTYLE).Int, 0);
  // A control named as its own parent cannot hold itself: it goes onto the active screen.
  EXPECT_EQ(Named(e, "self")->Parent(), e.objects.ActiveScreen());
  // An empty name keeps the automatic one; the expressions run even when nothing is taken.
  EXPECT_TRUE(Named(e, "object0") || Named(e, "object1") || Named(e, "object2") || Named(e, "object3"));
  EXPECT_EQ(e.Var("a"), 1);
}

TEST(Creation, AParentAtTheDeepestLevelHoldsNoNewControl) {
  TKindScope kinds;
  kinds.Set(LT_BOX, MakeControlRecorder<LT_BOX>);
  Env e;
  TKestControl* at = e.objects.ActiveScreen();
  for (int32_t depth = 1; depth <= kMaxTreeDepth; ++depth) at = e.Box("d" + std::to_string(depth), 0, at);
  e.Run("chain on\n"
        "BoxNew PR_NAME={\"fits\"} PR_PARENT={\"d255\"}\n"
        "BoxNew PR_NAME={\"deep\"} PR_PARENT={\"d256\"}\n");
  EXPECT_EQ(Named(e, "fits")->Parent()->Name(), "d255");
  EXPECT_EQ(Named(e, "deep")->Parent(), e.objects.ActiveScreen());
}

TEST(Creation, StepsBeforeAndAfterTheProperties) {
  TKindScope kinds;
  kinds.Set(LT_IMAGES, MakeControlRecorder<LT_IMAGES>);
  kinds.Set(LT_SOUND, MakeComponentRecorder<LT_SOUND>);
  kinds.Set(LT_MENU, MakeControlRecorder<LT_MENU>);
  kinds.Set(LT_PARTICLE, MakeControlRecorder<LT_PARTICLE>);
  Env e;
  e.Run("chain on\n"
        "ImgNew PR_NAME={\"i\"} PR_DELAY={a + 100}\n"
        "Sound PR_NAME={\"quiet\"} PR_DELAY={0}\n"
        "Sound PR_NAME={\"fading\"} PR_DELAY={500}\n"
        "Menu PR_NAME={\"m\"}\n"
        "ParticleNew PR_NAME={\"pt\"} PR_APPEARX={1} PR_APPEARY={} PR_DELAY={3}\n");
  // The image keeps the delay expression (its last-frame wait) before anything is written.
  EXPECT_EQ(Named(e, "i")->hooks, (std::vector<std::string>{"keep 26 expr", "finished"}));
  EXPECT_EQ(Named(e, "i")->writes.front().first, PR_DELAY);
  EXPECT_EQ(Named<TComponentRecorder>(e, "quiet")->hooks, (std::vector<std::string>{"finished", "play 0"}));
  EXPECT_EQ(Named<TComponentRecorder>(e, "fading")->hooks, (std::vector<std::string>{"finished", "play 1"}));
  EXPECT_EQ(Named<TComponentRecorder>(e, "quiet")->Parent(), nullptr);
  EXPECT_EQ(Named(e, "m")->hooks, (std::vector<std::string>{"finished", "play 1"}));
  EXPECT_EQ(Named(e, "pt")->hooks,
            (std::vector<std::string>{"keep 92 expr", "keep 93 empty", "keep 26 expr", "finished"}));
  EXPECT_TRUE(e.notes.empty());
}

TEST(Creation, MenuCloseClosesTheNamedObjectWithItsAnimation) {
  TKindScope kinds;
  kinds.Set(LT_MENU, MakeControlRecorder<LT_MENU>);
  Env e;
  e.Run("chain on\n"
        "Menu PR_NAME={\"m\"}\n"
        "MenuClose {\"m\"}\n"
        "MenuClose {\"nobody\"}\n"
        "MenuClose {}\n"
        "Calc {a = 1}\n");
  EXPECT_EQ(Named(e, "m")->hooks, (std::vector<std::string>{"finished", "play 1", "play 3"}));
  EXPECT_EQ(e.Var("a"), 1);
  EXPECT_TRUE(e.notes.empty());
}

TEST(Creation, AKindNotBuiltYetIsANoteAndTheScriptGoesOn) {
  Env e;
  RegisterKind(LT_GAUGE, nullptr);
  e.Run("chain on\nGaugeNew PR_NAME={\"g\"}\nGaugeNew PR_NAME={\"h\"}\nCalc {a = 1}\n");
  EXPECT_EQ(e.Var("a"), 1);
  EXPECT_EQ(e.objects.GetObjectCount(), 0);
  ASSERT_EQ(e.notes.size(), 1u);
  EXPECT_NE(e.notes[0].find("GaugeNew"), std::string::npos);
}

// A Zarn file of `frames` frames of w x h, each `ms` long, filled with one colour.
std::vector<uint8_t> ZarnFile(int32_t w, int32_t h, int32_t frames, int32_t ms) {
  TZarnFrameList z;
  for (int32_t i = 0; i < frames; ++i) {
    TZarnFrame& f = z.AddFrame();
    f.Image.SetSize(w, h, 24);
    f.Duration = ms;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) f.Image.SetPixel(x, y, 0x804020);
  }
  TMemoryStream ms2;
  TZarnWriteOptions o;
  o.Compression = ZC_ZLIB;
  z.Write(ms2, o);
  return ms2.TakeBytes();
}

// The picture kinds of the player, with their pictures in memory.
struct PictureEnv : Env {
  TVrFileManager files;
  TZarnCollection cache;
  TPlayerClock clock;
  PictureEnv() {
    RegisterImageKinds();
    files.AddArchive("");
    TZarnSource src;
    src.Files = &files;
    cache.SetSource(src);
    objects.SetImageCache(&cache);
    objects.SetFuncs(&funcs);
    clock.ClockDelta = 15;
    objects.SetClock(&clock);
    Put("pic.zar", ZarnFile(20, 10, 1, 100));
    Put("anim.zar", ZarnFile(4, 4, 2, 10));
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    TVrFile* e = files.MemoryCollection().AddMemoryEntry(name);
    e->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
};

TEST(Creation, BoxesPicturesAndTilesOfThePlayer) {
  PictureEnv e;
  e.Run("chain on\n"
        "BoxNew PR_NAME={\"b\"} PR_LEFT={2} PR_WIDTH={10} PR_HEIGHT={5} PR_COLOR={255} PR_ALPHA={}\n"
        // The width written before the left gives way to the picture's size at the zoom.
        "ImgNew PR_NAME={\"i\"} PR_SOURCE={\"pic.zar\"} PR_ZOOMX={128} PR_ZOOMY={} PR_LEFT={4} "
        "PR_WIDTH={999} PR_DELAY={}\n"
        "TileNew PR_NAME={\"t\"} PR_SOURCE={\"pic.zar\"} PR_WIDTH={30} PR_HEIGHT={8} PR_ALPHA={}\n"
        "ImgNew PR_NAME={\"j\"} PR_SOURCE={\"anim.zar\"} PR_DELAY={a + 100}\n"
        "ImgNew PR_NAME={\"k\"} PR_SOURCE={\"anim.zar\"}\n");
  auto* b = dynamic_cast<TKestBox*>(e.objects.FindObject("b"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Alpha(), 255);
  EXPECT_EQ(b->Color(), 255);
  EXPECT_TRUE(b->IsVisible());
  auto* i = dynamic_cast<TKestImages*>(e.objects.FindObject("i"));
  ASSERT_TRUE(i);
  EXPECT_EQ(i->Width(), 10);
  EXPECT_EQ(i->Height(), 10);
  EXPECT_EQ(i->Left(), 4);
  auto* t = dynamic_cast<TKestTile*>(e.objects.FindObject("t"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Width(), 30);  // a tile keeps its own size
  EXPECT_EQ(t->Parent(), e.objects.ActiveScreen());
  // The image command's delay is the last-frame wait: the last frame lasts 100 ms longer.
  auto* j = dynamic_cast<TKestImages*>(e.objects.FindObject("j"));
  auto* k = dynamic_cast<TKestImages*>(e.objects.FindObject("k"));
  ASSERT_TRUE(j && k);
  j->SetIndex(1);
  k->SetIndex(1);
  EXPECT_EQ(j->Remaining() - k->Remaining(), 100);
  EXPECT_TRUE(e.notes.empty());
}

// --- timers and property motions -----------------------------------------------------------

// The player's wiring: the interpreter takes the events of the objects' own queue, and the
// objects read the clock the interpreter waits by.
struct TimerEnv : Env {
  TKindScope kinds;
  TPlayerClock clock;
  TimerEnv() {
    kinds.Set(LT_BOX, MakeTestControl);
    kinds.Set(LT_TIMER, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestTimer>(o); });
    kinds.Set(LT_PROPMOTION,
              [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestPropMotion>(o); });
    cm = std::make_unique<TCallMan>(funcs, host, &objects.EventQueue(), &objects.Senders());
    cm->Objects = &objects;
    cm->Diagnostic = [this](const std::string& n) { notes.push_back(n); };
    cm->MaxPassesPerStep = 1000;
    objects.SetClock(&clock);
  }
  void Tick() {
    clock.AcceptTick(15);
    host.clock = clock.ClockTime;
    cm->Step();
    objects.UpdateObjects();
  }
};

// A timer made by its creation command runs its handler page every 30 ms while the script
// waits; the property-motion command moves a box along its curve and ends.
TEST(TimerCommands, ATimerRunsItsHandlerAndAMotionMovesABox) {
  TimerEnv e;
  e.host.Add("tick.ksb", "Calc {a = a + 1}\n");
  e.host.Add("main.ksb",
             "chain on\n"
             "Timer PR_NAME={\"t\"} PR_DELAY={30} PR_ONNOTIFY={\"tick.kss\"}\n"
             "BoxNew PR_NAME={\"b\"} PR_LEFT={10}\n"
             "PropMotion {\"slide\"} {\"b\"} {3} {70} {300} {2} {}\n"
             "Wait nochain {} {} {}\n");
  e.cm->Start("main.ksb");
  auto* t = dynamic_cast<TKestTimer*>(e.objects.FindObject("t"));
  std::vector<int32_t> left;
  for (int i = 0; i < 20; ++i) {
    e.Tick();
    if (i == 0) t = dynamic_cast<TKestTimer*>(e.objects.FindObject("t"));
    if (auto* b = Named<TTestControl>(e, "b")) left.push_back(b->Left());
  }
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Interval(), 30);
  // Armed at 15 (the first frame's script step): posted in the updates at 45, 75, ... 285,
  // each run at the next frame's script step.
  EXPECT_EQ(e.Var("a"), 9);
  // 10 + sin (e pi / 600) 60 at e = 0, 15, 30 ...; 70 at 300.
  EXPECT_EQ(left[0], 10);
  EXPECT_EQ(left[1], 14);
  EXPECT_EQ(left[10], 52);
  EXPECT_EQ(left[19], 69);
  e.Tick();
  e.Tick();
  EXPECT_EQ(Named<TTestControl>(e, "b")->Left(), 70);
  EXPECT_EQ(e.objects.FindObject("slide"), nullptr);
  EXPECT_TRUE(e.notes.empty());
}

// The command stores what its expressions yield: a name renames (an older motion of that
// name goes), the property number and curve are kept in a byte, and a page before version
// 108 has no paused expression. Without a property number the command fails after making
// the motion, which then ends at its first update; the script goes on.
TEST(TimerCommands, ThePropertyMotionCommandFillsItsMotion) {
  TimerEnv e;
  e.Run("chain on\n"
        "PropMotion {\"m\"} {\"x\"} {256 + 4} {12.5} {900} {258} {1}\n"
        "PropMotion {\"m2\"} {} {3} {} {} {} {}\n"
        "PropMotion {\"m2\"} {\"y\"} {} {1} {1} {1} {}\n"
        "Calc {a = 1}\n");
  EXPECT_EQ(e.Var("a"), 1);
  auto* m = dynamic_cast<TKestPropMotion*>(e.objects.FindObject("m"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->TargetName(), "x");
  EXPECT_EQ(m->PropIndex(), PR_TOP);
  EXPECT_EQ(m->TargetValue(), Float(12.5));
  EXPECT_EQ(m->Duration(), 900);
  EXPECT_EQ(m->Curve(), kCurveSineOut);
  EXPECT_TRUE(m->IsPaused());
  // The second "m2" took the name from the first (which is scrapped) and has no property.
  auto* m2 = dynamic_cast<TKestPropMotion*>(e.objects.FindObject("m2"));
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(m2->TargetName(), "y");
  EXPECT_EQ(m2->PropIndex(), 255);
  EXPECT_EQ(m2->Duration(), 0);
  e.objects.UpdateObjects();
  EXPECT_EQ(e.objects.FindObject("m2"), nullptr);
  EXPECT_NE(e.objects.FindObject("m"), nullptr);  // paused: not updated

  TimerEnv old;
  old.Run("version 107\nchain on\nPropMotion {\"m\"} {\"x\"} {3} {1} {1} {0}\n");
  auto* o = dynamic_cast<TKestPropMotion*>(old.objects.FindObject("m"));
  ASSERT_NE(o, nullptr);
  EXPECT_FALSE(o->IsPaused());
}

// --- holders -----------------------------------------------------------------------------

TEST(Holders, SaveAndRestoreAGroupOfObjects) {
  Env e;
  TKestControl* back = e.objects.BackScreen();
  for (const char* n : {"a", "b", "c"}) e.Box(n, 0, back);
  e.host.Add("main.ksb",
             "CabinetSave PR_NAME={\"h\"} {} [ {\"a\"} {\"b\"} ]\n"  // the listed ones go
             "CabinetSave PR_NAME={\"none\"} {} [ {\"zz\"} ]\n"      // nothing to move
             "CabinetLoad PR_NAME={\"h\"} {1} [ {\"a\"} ]\n"         // inverse: all but a
             "CabinetLoad PR_NAME={\"h\"} {} [ {\"a\"} ]\n");
  e.cm->Start("main.ksb");
  e.cm->Step();
  auto* h = e.objects.FindObject("h");
  ASSERT_TRUE(h && h->IsCabinet());
  EXPECT_EQ(h->Parent(), e.objects.Screen(0));
  EXPECT_EQ(h->GetChildCount(), 2);
  EXPECT_EQ(back->GetChildCount(), 1);
  EXPECT_TRUE(e.objects.FindObject("a")->IsInCabinet());
  // A parked object is not updated.
  auto* a = static_cast<TTestControl*>(e.objects.FindObject("a"));
  e.objects.Update();
  EXPECT_EQ(a->updates, 0);
  e.cm->Step();
  // The holder made for nothing went again.
  EXPECT_FALSE(e.objects.FindObject("none"));
  e.cm->Step();
  EXPECT_EQ(e.objects.FindObject("b")->Parent(), back);
  EXPECT_EQ(a->Parent(), h);
  e.cm->Step();
  EXPECT_EQ(a->Parent(), back);
  EXPECT_EQ(back->GetChildCount(), 3);
  EXPECT_TRUE(h->IsScrapped());  // emptied
  e.objects.Update();
  EXPECT_EQ(a->updates, 1);
}

TEST(Holders, TheMoveTest) {
  const std::vector<std::string> list = {"a", "b c"};
  EXPECT_TRUE(HolderMoves("a", list, false));
  EXPECT_FALSE(HolderMoves("b", list, false));  // whole texts, not lines or words
  EXPECT_TRUE(HolderMoves("b c", list, false));
  EXPECT_FALSE(HolderMoves("a", list, true));
  EXPECT_TRUE(HolderMoves("z", list, true));
}

// --- the flip ----------------------------------------------------------------------------

constexpr TColorRef kRed = 0x0000FF, kBlue = 0xFF0000;

TEST(Flip, ACrossFadeWaitsItsTimeAndShowsTheBackScreen) {
  Env e;
  e.Box("old", kRed, e.objects.ActiveScreen());
  e.Box("new", kBlue, e.objects.BackScreen());
  // Chained and waiting: the step must end while the transition runs.
  e.host.Add("main.ksb", "Flip chain {1} {150} {} {} [ ] {} {} {} {} {}\nCalc {a = 1}\n");
  e.cm->Start("main.ksb");
  std::vector<int> reds;
  int frames = 0;
  while (e.Var("a") == 0 && frames < 50) {
    e.Frame();
    ++frames;
    reds.push_back(ColorRefR(e.Shown()));
  }
  // One frame shows the first picture, the next starts the clock, then 150 ms of 15 ms
  // frames: the flip ends in frame 2 + 10.
  EXPECT_EQ(frames, 12);
  EXPECT_EQ(reds[0], 255);
  EXPECT_EQ(reds[1], 255);
  for (size_t i = 2; i + 1 < reds.size(); ++i) EXPECT_LT(reds[i], reds[i - 1]) << i;
  EXPECT_NEAR(reds[6], 255 / 2, 3);  // position 75 of 150
  EXPECT_EQ(e.Shown(), kBlue);
  EXPECT_EQ(e.objects.ActiveIndex(), 1);
  EXPECT_EQ(e.objects.FindObject("new")->Parent(), e.objects.ActiveScreen());
  EXPECT_FALSE(e.objects.Transition());
  EXPECT_TRUE(e.notes.empty());
}

TEST(Flip, WithoutTimeOrKindItEndsAfterThreePasses) {
  for (const char* kind : {"{0}", "{-5}", "{99}", "{1}"}) {
    SCOPED_TRACE(kind);
    Env e;
    e.Box("new", kBlue, e.objects.BackScreen());
    // A duration of 0 is no wait, but the transition still lasts 1 ms; chained, nothing hangs.
    e.host.Add("main.ksb", std::string("Flip chain ") + kind + " {0} {} {} [ ] {} {} {} {} {}\nCalc {a = 1}\n");
    e.cm->Start("main.ksb");
    int frames = 0;
    while (e.Var("a") == 0 && frames < 10) {
      e.Frame();
      ++frames;
    }
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(e.Shown(), kBlue);
    // A kind outside the catalogue is a cut that says so.
    const bool outside = kind == std::string("{-5}") || kind == std::string("{99}");
    ASSERT_EQ(e.notes.size(), outside ? 1u : 0u);
    if (outside) {
      EXPECT_NE(e.notes[0].find(std::string(kind).substr(1, 2)), std::string::npos) << e.notes[0];
    }
  }
}

TEST(Flip, AKindOutsideTheCatalogueIsACutNotedOncePerKind) {
  Env e;
  e.host.Add("main.ksb", "Flip chain {39} {0} {} {} [ ] {} {} {} {} {}\nFlip chain {39} {0} {} {} [ ] {} {} {} {} {}\n"
                         "Flip chain {-1} {0} {} {} [ ] {} {} {} {} {}\nFlip chain {38} {0} {} {} [ ] {} {} {} {} {}\n"
                         "Calc {a = 1}\n");
  e.cm->Start("main.ksb");
  for (int i = 0; i < 16 && e.Var("a") == 0; ++i) e.Frame();
  EXPECT_EQ(e.Var("a"), 1);
  ASSERT_EQ(e.notes.size(), 2u);
  EXPECT_NE(e.notes[0].find("39"), std::string::npos);
  EXPECT_NE(e.notes[1].find("-1"), std::string::npos);
}

TEST(Flip, AKindNotBuiltIsACutWithOneNote) {
  // Every kind is built: one is taken away for the test, as a player built without it.
  const int32_t kind = 24;
  struct TTakenAway {
    int32_t kind;
    TWipeMaker maker;
    ~TTakenAway() { RegisterWipeKind(kind, maker); }
  } taken{kind, WipeKindMaker(kind)};
  RegisterWipeKind(kind, nullptr);
  ASSERT_FALSE(WipeKindAvailable(kind));
  Env e;
  e.Box("old", kRed, e.objects.ActiveScreen());
  e.Box("new", kBlue, e.objects.BackScreen());
  // Two flips there and back: one note for the kind.
  const std::string flip = "Flip chain {" + std::to_string(kind) + "} {150} {} {} [ ] {} {} {} {} {}\n";
  e.host.Add("main.ksb", flip + flip + "Calc {a = 1}\n");
  e.cm->Start("main.ksb");
  std::vector<TColorRef> shown;
  while (e.Var("a") == 0 && shown.size() < 20) {
    e.Frame();
    shown.push_back(e.Shown());
  }
  // Each flip changes the picture at its third pass, as the plain cut does, and waits for
  // no time: the second begins as the first ends.
  EXPECT_EQ(shown, (std::vector<TColorRef>{kRed, kRed, kBlue, kBlue, kRed}));
  EXPECT_EQ(e.notes, (std::vector<std::string>{"Flip: transition kind " + std::to_string(kind) +
                                               " is not available yet; the new picture is shown at once"}));
}

TEST(Flip, CarriedObjectsStayOnTopOfTheSnapshot) {
  Env e;
  TKestControl* shown = e.objects.ActiveScreen();
  auto* keep = e.Box("keep", kRed, shown);
  keep->SetBounds(0, 0, 10, 20);
  auto* stay = e.Box("stay", kBlue, shown);
  stay->SetBounds(30, 0, 10, 20);
  auto* parked = e.objects.Create<TKestCabinet>();
  parked->SetName("parked");
  parked->SetParent(shown);
  e.objects.Draw();
  e.objects.ClearDirty();
  e.host.Add("main.ksb", "Flip {1} {60} {} {0} [ {\"stay\\nparked\"} ] {1} {} {} {} {}\nCalc {a = 1}\n");
  e.cm->Start("main.ksb");
  e.Frame();
  // The shown objects not listed moved to the back screen; a picture of the old page lies on
  // top of the shown screen meanwhile, the mouse passing through it.
  EXPECT_EQ(keep->Parent(), e.objects.BackScreen());
  EXPECT_EQ(stay->Parent(), shown);
  auto* snap = dynamic_cast<TKestControl*>(e.objects.FindObject("\x01\x01"));
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->Parent(), shown);
  EXPECT_EQ(shown->Children().back(), snap);
  EXPECT_EQ(snap->IgnoreMouse(), IM_ALL);
  EXPECT_EQ(snap->Width(), 40);
  EXPECT_EQ(e.Shown(5, 5), kRed);
  EXPECT_EQ(e.Shown(35, 5), kBlue);
  while (e.Var("a") == 0) e.Frame();
  // The carried object is on the page that is shown now; the snapshot and, with scrap back,
  // what stayed behind went; the holder stays.
  EXPECT_EQ(keep->Parent(), e.objects.ActiveScreen());
  EXPECT_EQ(e.Shown(5, 5), kRed);
  EXPECT_FALSE(e.objects.FindObject("\x01\x01"));
  EXPECT_FALSE(e.objects.FindObject("stay"));
  EXPECT_TRUE(e.objects.FindObject("parked"));
}

TEST(Flip, CarryingWithoutTimeTakesNoSnapshotAndEndsAtOnce) {
  Env e;
  e.Box("keep", kRed, e.objects.ActiveScreen());
  e.host.Add("main.ksb", "Flip {1} {0} {} {0} [ ] {} {} {} {} {}\nCalc {a = 1}\n");
  e.cm->Start("main.ksb");
  e.Frame();
  EXPECT_FALSE(e.objects.FindObject("\x01\x01"));
  EXPECT_EQ(e.objects.ActiveIndex(), 1);
  EXPECT_EQ(e.Shown(), kRed);  // carried over: every child of the shown screen, none listed
  e.Frame();
  EXPECT_EQ(e.Var("a"), 1);
}

TEST(Flip, ParametersAndTextReachTheTransition) {
  Env e;
  e.host.Add("main.ksb", "Flip {1} {100} {1} {} [ ] {} {7} {} {\"mask.zar\"} {}\n");
  e.cm->Start("main.ksb");
  e.Frame();
  TCustomWipe* w = e.objects.Transition();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->GetParam(0), 7);
  EXPECT_EQ(w->GetParam(1), 0);  // no value: the kind's default stays
  EXPECT_EQ(w->ParamFile, "mask.zar");
  EXPECT_EQ(w->Reverse, 1);
  EXPECT_EQ(w->TransitionDuration, 100);
}

TEST(Flip, HoldingEventsDefersHandlersUntilItEnds) {
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "hold" : "no hold");
    Env e;
    e.senders.live["s"] = 1;
    e.host.Add("main.ksb", std::string("Flip {1} {45} {} {} [ ] {} {} {} {} {") + (hold ? "1" : "0") +
                               "}\nCalc {a = 1}\n");
    e.host.Add("h.ksb", "Calc chain {b = 1}\n");
    e.cm->Start("main.ksb");
    e.Frame();
    e.queue.Post(TSenderRef{"s", 1}, "h.kss", {}, 33);
    int frames = 0;
    while (e.Var("b") == 0 && frames < 20) {
      e.Frame();
      ++frames;
    }
    ASSERT_EQ(e.Var("b"), 1);
    // Held: the handler starts only once the flip is over; otherwise between its passes.
    EXPECT_EQ(e.objects.Transition() == nullptr, hold);
    EXPECT_EQ(e.objects.ActiveIndex(), hold ? 1 : 0);
  }
}

// Saves the scene and the interpreter as a game save does, and loads them into `f`.
void SaveAndLoad(Env& e, Env& f) {
  TMemoryStream scene, script;
  e.objects.SaveToStream(scene);
  e.cm->SaveState(script);
  f.host.files = e.host.files;
  f.host.clock = e.host.clock + 100000;  // another session: the clock is elsewhere
  scene.SetPosition(0);
  script.SetPosition(0);
  f.objects.LoadFromStream(scene, kObjectStreamVersion);
  f.cm->LoadState(script, 140);
}

TEST(Flip, StateSavedMidFlipLoadsAndGoesOn) {
  TKindScope kinds;
  kinds.Set(LT_BOX, MakeTestControl);
  Env e;
  e.Box("old", kRed, e.objects.ActiveScreen());
  e.Box("new", kBlue, e.objects.BackScreen());
  e.host.Add("main.ksb", "Flip {1} {150} {} {} [ ] {1} {} {} {} {1}\nCalc {a = 1}\n");
  e.cm->Start("main.ksb");
  std::vector<int> reds;
  for (int i = 0; i < 6; ++i) {
    e.Frame();
    reds.push_back(ColorRefR(e.Shown()));
  }
  Env f;
  SaveAndLoad(e, f);
  // The loaded scene draws nothing red or blue by itself: the old boxes are plain controls
  // of the test kind, which the test draws by filling.
  for (const char* n : {"old", "new"}) {
    auto* c = dynamic_cast<TTestControl*>(f.objects.FindObject(n));
    ASSERT_TRUE(c) << n;
    c->fill = true;
  }
  EXPECT_TRUE(f.cm->Started);
  // Both runs go on side by side and show the same pictures, frame by frame.
  int frames = 6;
  while (e.Var("a") == 0 && frames < 50) {
    e.Frame();
    f.Frame();
    ++frames;
    EXPECT_EQ(ColorRefR(f.Shown()), ColorRefR(e.Shown())) << frames;
  }
  EXPECT_EQ(frames, 13);  // the flip ends in frame 12; the command after it, unchained, in 13
  EXPECT_EQ(f.Var("a"), 1);
  EXPECT_EQ(f.Shown(), kBlue);
  EXPECT_EQ(f.objects.ActiveIndex(), 1);
  // The loaded flip kept its scrap-back flag: the old page went.
  EXPECT_FALSE(f.objects.FindObject("old"));
  EXPECT_TRUE(f.notes.empty());
}

TEST(Flip, AnOlderSavedStateEndsTheFlipAtItsNextPass) {
  Env e;
  e.host.Add("main.ksb", "Flip {1} {150} {} {} [ ] {} {} {} {} {1}\nCalc {a = 1}\n");
  e.cm->Start("main.ksb");
  e.Frame();
  e.Frame();
  TMemoryStream script;
  e.cm->SaveState(script);
  // Cut the state back to the older form: its tag and the two flags.
  std::vector<uint8_t> b = script.TakeBytes();
  const std::string tag = "kest101";
  auto at = std::search(b.begin(), b.end(), tag.begin(), tag.end());
  ASSERT_NE(at, b.end());
  at[6] = '0';
  b.erase(at + 9, b.end());
  TMemoryStream old;
  old.WriteBuffer(b.data(), int64_t(b.size()));
  old.SetPosition(0);
  Env f;
  f.host.files = e.host.files;
  f.cm->LoadState(old, 140);
  EXPECT_TRUE(f.cm->Started);
  f.Frame();
  EXPECT_EQ(f.objects.ActiveIndex(), 1);
  EXPECT_EQ(f.cm->PC, 1);
}

TEST(Flip, AFullResetFinishesAFlipLeftBehindAtOnce) {
  Env e;
  e.senders.live["s"] = 1;
  e.Box("old", kRed, e.objects.ActiveScreen());
  auto* parked = e.objects.Create<TKestCabinet>();
  parked->SetName("parked");
  parked->SetParent(e.objects.ActiveScreen());
  e.Box("new", kBlue, e.objects.BackScreen());
  e.host.Add("main.ksb", "Flip {1} {300} {} {} [ ] {1} {} {} {} {}\nCalc {a = 1}\nLabel \"after\"\n"
                         "Calc {c = 1}\n");
  e.host.Add("h.ksb", "PCReset \"main.ksb\" 3 1\n");  // to the command after the label
  e.cm->Start("main.ksb");
  for (int i = 0; i < 4; ++i) e.Frame();
  ASSERT_TRUE(e.objects.Transition());
  e.queue.Post(TSenderRef{"s", 1}, "h.kss", {}, 33);
  e.Frame();
  // The flip ended at once: the back screen is shown, and its scrap back took the holder too.
  EXPECT_FALSE(e.objects.Transition());
  EXPECT_EQ(e.objects.ActiveIndex(), 1);
  EXPECT_EQ(e.Shown(), kBlue);
  EXPECT_FALSE(e.objects.FindObject("old"));
  EXPECT_FALSE(e.objects.FindObject("parked"));
  e.Frame();
  EXPECT_EQ(e.Var("c"), 1);
  EXPECT_EQ(e.Var("a"), 0);
}

TEST(Flip, ListTexts) {
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\r\n"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(SplitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitLines("").empty());
  EXPECT_TRUE(FlipCarries(0, "x", {"a"}));
  EXPECT_FALSE(FlipCarries(0, "a", {"a"}));
  EXPECT_TRUE(FlipCarries(1, "a", {"a"}));
  EXPECT_FALSE(FlipCarries(2, "x", {"a"}));
}

}  // namespace
}  // namespace kest
