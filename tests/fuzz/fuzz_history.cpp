// The stored forms of the message history and the read-state list: history formats, a
// single history of an older save, a window's message data and the read list. Any bytes
// either load or raise a load error that leaves everything as it was; what loads saves,
// loads and saves again to the same bytes; and a loaded history can be shown in a window
// and its pages produced, whatever its counts, heights, ranges and page indexes say.
//
// The first byte chooses: bits 0-1 the form (formats, single history, message data, read
// list), the rest the version (100 + (byte >> 2) % 41).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "history/histories.h"
#include "history/mesdata.h"
#include "history/readlist.h"
#include "tests/history/history_rig.h"
#include "vfs/streams.h"

using namespace kest;

namespace {

test::TMemPages& Pages() {
  static test::TMemPages p = [] {
    test::TMemPages pages;
    pages.files["a.ksb"] = {test::Glyphs(test::Kana(40)), std::nullopt,
                            test::Glyphs("x<VAR NAME=v>y<BR CLEAR>" + test::Kana(3))};
    pages.files["b.ksb"] = {test::Glyphs(test::Kana(5))};
    return pages;
  }();
  return p;
}

template <class Save>
std::vector<uint8_t> Bytes(Save save) {
  TMemoryStream m;
  save(m);
  return m.Bytes();
}

// Shows every part of a history in a window and lets it produce its pages.
void Show(TKestNewHistory& h, const THistoryEnv* env) {
  test::TRigWindow w("w", env, 200, 60);
  // Item heights may be negative, and so the count of pixels.
  const int32_t n = h.HistoryCount();
  for (int32_t first : {0, n / 2, n > INT32_MIN ? n - 1 : n}) {
    h.ShowRange(first, n > 0 ? n : 1, &w);
    w.SetHistoryViewFlag(!w.viewFlag);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] & 3;
  const int32_t version = 100 + (data[0] >> 2) % 41;
  const std::vector<uint8_t> body(data + 1, data + size);
  TKestHistoryFormatManager m(&Pages());
  TKestReadList reads;
  TKestNewMesData mes(m.EnvPtr());
  reads.NoteShown("w", "kept.ksb", 1, 2);
  reads.MarkRead("w");
  mes.AppendEntry("kept.ksb", 0, 1, 1, 0);
  auto state = [&] {
    std::vector<uint8_t> s = Bytes([&](TStream& o) { m.SaveFormats(o); });
    std::vector<uint8_t> r = Bytes([&](TStream& o) { reads.SaveRead(o); });
    std::vector<uint8_t> d = Bytes([&](TStream& o) { mes.SaveMesData(o); });
    s.insert(s.end(), r.begin(), r.end());
    s.insert(s.end(), d.begin(), d.end());
    return s;
  };
  const std::vector<uint8_t> before = state();
  TMemoryStream in{body};
  try {
    switch (mode) {
      case 0: m.LoadFormats(in, version); break;
      case 1: m.LoadSingleHistory(in, version); break;
      case 2: mes.LoadMesData(in, version); break;
      default: reads.LoadRead(in, version); break;
    }
  } catch (const EKestBadData&) {
    if (state() != before) std::abort();  // a failed load changes nothing
    return 0;
  }

  // What loaded saves and loads to the same bytes.
  const std::vector<uint8_t> saved = state();
  {
    TKestHistoryFormatManager m2(&Pages());
    TKestReadList reads2;
    TKestNewMesData mes2(m2.EnvPtr());
    TMemoryStream a{Bytes([&](TStream& o) { m.SaveFormats(o); })};
    TMemoryStream b{Bytes([&](TStream& o) { reads.SaveRead(o); })};
    TMemoryStream c{Bytes([&](TStream& o) { mes.SaveMesData(o); })};
    m2.LoadFormats(a, 140);
    reads2.LoadRead(b, 103);
    mes2.LoadMesData(c, 140);
    std::vector<uint8_t> again = Bytes([&](TStream& o) { m2.SaveFormats(o); });
    std::vector<uint8_t> r = Bytes([&](TStream& o) { reads2.SaveRead(o); });
    std::vector<uint8_t> d = Bytes([&](TStream& o) { mes2.SaveMesData(o); });
    again.insert(again.end(), r.begin(), r.end());
    again.insert(again.end(), d.begin(), d.end());
    if (again != saved) std::abort();
  }

  // Whatever was loaded can be shown and committed to.
  for (int32_t i = 0; i < m.Count() && i < 4; ++i) Show(m.Format(i).History(), m.EnvPtr());
  test::TRigWindow w("w", m.EnvPtr(), 200, 60);
  m.BeginEntry(w, "a.ksb", "v=1\r\n", 0, 0, -1, 2);
  m.EndEntry(m.Count() > 0 ? m.Format(0).History().Pending().WindowName : std::string("w"));
  m.EndEntry("w");
  std::vector<std::unique_ptr<TWdPage>> pages;
  for (bool stacking : {false, true}) {
    pages.clear();
    mes.ProducePages(w.t, pages, true, stacking, -7);
  }
  (void)reads.IsRead("A.KSB", 0, 0);
  return 0;
}
