// The media managers on the headless sound path, over a title whose files are in memory.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "media/cdda.h"
#include "media/mediaitems.h"
#include "media/oggitems.h"
#include "tests/media/sound_rig.h"
#include "vfs/vrmanager.h"

namespace kest::testing_support {

struct TMediaRig : TSoundRig {
  TVrFileManager files;
  std::unique_ptr<TMediaManagers> media;
  std::vector<std::string> notes;

  explicit TMediaRig(TSoundSettings s = {}, const std::string& cdFolder = std::string()) : TSoundRig(s) {
    files.AddArchive("");
    TMediaEnv env;
    env.files = &files;
    env.sound = sound.get();
    env.cdFolder = cdFolder;
    env.note = [this](const std::string& t) { notes.push_back(t); };
    media = std::make_unique<TMediaManagers>(std::move(env));
  }
  // The managers go before the sound path.
  ~TMediaRig() { media.reset(); }

  // A title file of these bytes.
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    TVrFileCollection& c = files.MemoryCollection();
    c.DeleteEntry(name);
    TVrFile* e = c.AddMemoryEntry(name);
    e->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  TOggManager& Ogg() { return *media->Ogg(); }
  TCddaManager& Cdda() { return *media->Cdda(); }
};

// n mono frames of 16-bit samples at 44,100 Hz: frame i is `value`, or when `ramp` is set
// a saw that tells each frame's place (i mod 20000, less 10000).
inline std::vector<int16_t> Samples(size_t n, int16_t value, bool ramp = false) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = ramp ? int16_t(int(i % 20000) - 10000) : value;
  return s;
}

}  // namespace kest::testing_support
