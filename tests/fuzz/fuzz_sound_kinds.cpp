// Saved scenes of sounds and movies over the media managers on a device pulled in step,
// with two sounds in the title ("s.wav": 0.1 s, "m.wav": 3.5 s): any bytes either load or
// raise a bad-data or read error; what loaded plays a few frames (fades, ends, repeats),
// is switched off and on, saves, and saves the same once its saved form is loaded again.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "media/mediaitems.h"
#include "media/sound.h"
#include "media/wavefile.h"
#include "objects/litemex_media.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

using namespace kest;

namespace {

struct TWorld {
  TVirtualClock vclock;
  TPulledAudioDevice device{vclock};
  std::unique_ptr<TSoundSystem> sound;
  TVrFileManager files;
  std::unique_ptr<TMediaManagers> media;
  TPlayerClock clock;
  TWorld() {
    RegisterMediaKinds();
    sound = std::make_unique<TSoundSystem>(device, vclock, TSoundSettings{}, TKestStreams::Callbacks());
    files.AddArchive("");
    auto put = [this](const char* name, size_t frames) {
      std::vector<int16_t> s(frames, 3000);
      const std::vector<uint8_t> wav = MakeWaveFile(PcmFormat(1, 22050, 16), s.data(), s.size() * 2);
      TVrFile* e = files.MemoryCollection().AddMemoryEntry(name);
      e->Data->WriteBuffer(wav.data(), int64_t(wav.size()));
    };
    put("s.wav", 2205);
    put("m.wav", 77175);
    TMediaEnv env;
    env.files = &files;
    env.sound = sound.get();
    media = std::make_unique<TMediaManagers>(std::move(env));
  }
  void Attach(TKestBaseList& list) {
    list.SetMedia(media.get());
    list.SetClock(&clock);
  }
};

std::vector<uint8_t> Save(const TKestBaseList& list) {
  TMemoryStream m;
  list.SaveToStream(m);
  return m.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static TWorld world;
  const int32_t version = kMinObjectStreamVersion + data[0] % (kObjectStreamVersion - kMinObjectStreamVersion + 1);
  {
    TKestBaseList list;
    world.Attach(list);
    TMemoryStream in{std::vector<uint8_t>(data + 1, data + size)};
    try {
      list.LoadFromStream(in, version);
    } catch (const EKest&) {
      return 0;
    }
    for (int i = 0; i < 6; ++i) {
      world.clock.AcceptTick(15);
      world.vclock.Advance(15);
      if (i == 2) list.SetSoundOn(0);
      if (i == 4) list.SetSoundOn(1);
      list.UpdateObjects();
      world.device.Advance();
    }
    // A short sound is kept as stopped, so the first save may keep a position the second
    // does not: from the second on, loading and saving changes nothing.
    const std::vector<uint8_t> once = Save(list);
    TKestBaseList again;
    world.Attach(again);
    TMemoryStream in2{once};
    again.LoadFromStream(in2, kObjectStreamVersion);
    const std::vector<uint8_t> twice = Save(again);
    TKestBaseList third;
    world.Attach(third);
    TMemoryStream in3{twice};
    third.LoadFromStream(in3, kObjectStreamVersion);
    if (Save(third) != twice) std::abort();
  }
  if (world.media->ItemCount() != 0) std::abort();  // every object gave its item back
  return 0;
}
