// The per-frame work of sounds: the update pass over 32 sound objects playing through the
// media managers (half of them fading in, so their volume is stepped every frame), against
// the same item work done by direct calls to the companion library (each item asked
// whether it has ended, half of them given a new volume). The sound itself is not rendered:
// the device's work is measured in media_bench.cpp.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "common/clock.h"
#include "media/kestmedia.h"
#include "media/mediaitems.h"
#include "media/oggitems.h"
#include "media/sound.h"
#include "media/wavefile.h"
#include "objects/litemex_media.h"
#include "objects/litems.h"
#include "tests/bench/frame_budget.h"
#include "vfs/vrmanager.h"

namespace {

using namespace kest;

constexpr int kSounds = 32;

struct TSoundScene {
  TVirtualClock vclock;
  TPulledAudioDevice device{vclock};
  std::unique_ptr<TSoundSystem> sound;
  TVrFileManager files;
  std::unique_ptr<TMediaManagers> media;
  TPlayerClock clock;
  std::unique_ptr<TKestBaseList> list;

  TSoundScene() {
    sound = std::make_unique<TSoundSystem>(device, vclock, TSoundSettings{}, TKestStreams::Callbacks());
    files.AddArchive("");
    std::vector<int16_t> s(44100 * 2, 1000);
    const std::vector<uint8_t> wav = MakeWaveFile(PcmFormat(1, 44100, 16), s.data(), s.size() * 2);
    TVrFile* e = files.MemoryCollection().AddMemoryEntry("s.wav");
    e->Data->WriteBuffer(wav.data(), int64_t(wav.size()));
    TMediaEnv env;
    env.files = &files;
    env.sound = sound.get();
    media = std::make_unique<TMediaManagers>(std::move(env));
    RegisterMediaKinds();
    list = std::make_unique<TKestBaseList>();
    list->SetMedia(media.get());
    list->SetClock(&clock);
  }
  ~TSoundScene() {
    list.reset();
    media.reset();
  }
};

// A fade far longer than the run: every frame steps the volume of the fading half.
constexpr int32_t kFadeMs = 1 << 30;

void SoundObjectsUpdate(benchmark::State& st) {
  TSoundScene sc;
  for (int i = 0; i < kSounds; ++i) {
    auto* s = static_cast<TKestSound*>(sc.list->CreateByKind(LT_SOUND));
    s->SetProp(PR_SOURCE, TPropValue::OfStr("s.wav"));
    s->SetProp(PR_VOLUME, TPropValue::OfInt(1000));
    s->SetProp(PR_REPEAT, TPropValue::OfBool(true));
    if (i % 2) s->SetProp(PR_DELAY, TPropValue::OfInt(kFadeMs));
    s->SetPlayState(i % 2 ? 1 : 0);
  }
  kest::bench::AgainstBudget(st, [&] {
    sc.clock.AcceptTick(15);
    sc.list->UpdateObjects();
  });
}
BENCHMARK(SoundObjectsUpdate)->Name("SoundObjects/update_pass_32_sounds");

void SoundItemsDirect(benchmark::State& st) {
  TSoundScene sc;
  std::vector<TDMediaItem*> items;
  for (int i = 0; i < kSounds; ++i) {
    TDMediaItem* item = sc.media->Ogg()->Add("s.wav");
    item->SetRepeat(true);
    item->Play();
    items.push_back(item);
  }
  int32_t level = -5000;
  kest::bench::AgainstBudget(st, [&] {
    level = level < -100 ? level + 1 : -5000;
    bool ended = false;
    for (int i = 0; i < kSounds; ++i) {
      ended = items[size_t(i)]->IsEnd() || ended;
      if (i % 2) items[size_t(i)]->SetVolume(level);
    }
    benchmark::DoNotOptimize(ended);
  });
}
BENCHMARK(SoundItemsDirect)->Name("SoundObjects/baseline_item_calls_32");

}  // namespace
