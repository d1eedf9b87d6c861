// Self-voicing: the text of message pages spoken by a speech synthesiser of the machine,
// played through the sound bus. Synthesis runs on a worker thread of its own; the frame
// loop never waits for it (a device pulled by the caller waits in its Prepare, so that a
// headless run is the same to the sample).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/bus.h"
#include "platform/audio.h"

namespace kest {

// A synthesiser found on the machine.
struct TSpeechEngine {
  enum class TKind { None, OpenJTalk, Espeak };
  TKind kind = TKind::None;
  std::string program;     // the synthesiser's executable
  std::string dictionary;  // Open JTalk: its dictionary folder
  std::string voice;       // Open JTalk: its .htsvoice file
  std::string reader;      // espeak-ng: MeCab, which turns kanji into kana readings ("" none)
  // "Open JTalk (voice ...)", "espeak-ng with MeCab readings", "none".
  std::string Describe() const;
};

// Open JTalk when it, its dictionary and a voice are installed; else espeak-ng (with MeCab
// for the readings of kanji when it is there); else none.
TSpeechEngine FindSpeechEngine();

// Speaks `utf8` with the engine: 44,100 Hz stereo frames, empty (with *error) on failure.
// At most kMaxSpeechBytes of text and kMaxSpeechSeconds of sound are taken.
inline constexpr size_t kMaxSpeechBytes = 4096;
inline constexpr int kMaxSpeechSeconds = 120;
std::vector<TStereoFrame> Synthesize(const TSpeechEngine& engine, const std::string& utf8, std::string* error);

// A WAV file's PCM (8 or 16-bit, mono or stereo, any rate from 4,000 to 192,000 Hz) as
// 44,100 Hz stereo frames; false on anything else or a damaged file. At most maxFrames.
bool WaveToStereo44k(const uint8_t* data, size_t size, size_t maxFrames, std::vector<TStereoFrame>& out);

// The voice on the bus: Say starts speaking a text (what was spoken stops), Stop ends it.
class TSpeaker : private TBusInput {
 public:
  TSpeaker(TAudioBus& bus, TAudioDevice& device, TSpeechEngine engine);
  ~TSpeaker() override;
  TSpeaker(const TSpeaker&) = delete;
  TSpeaker& operator=(const TSpeaker&) = delete;

  // Main thread. Never waits for the synthesis.
  void Say(const std::string& utf8);
  void Stop();
  // Main thread, once a frame step: a finished synthesis starts playing.
  void Poll();
  // Something is being synthesised or spoken.
  bool Busy() const;
  const TSpeechEngine& Engine() const { return engine_; }
  // The last synthesis failure ("" none), for a note; cleared when read.
  std::string TakeProblem();

 private:
  bool MixInto(int32_t* acc, int frames) override;
  void Prepare(int frames) override;
  void Worker();
  // Puts the finished synthesis of `generation` on the bus (main thread, or the thread of a
  // device pulled by the caller).
  void Install(uint64_t generation, std::vector<TStereoFrame> clip);
  void TakeResult(bool wait);

  TAudioBus& bus_;
  TAudioDevice& device_;
  TSpeechEngine engine_;
  // What the bus plays: changed only while detached, or on the thread that renders.
  std::vector<TStereoFrame> clip_;
  size_t clipSize_ = 0;
  std::atomic<size_t> pos_{0};
  bool attached_ = false;

  mutable std::mutex lock_;
  std::condition_variable wake_, done_;
  uint64_t generation_ = 0;   // the latest request (0: none)
  uint64_t requested_ = 0;    // taken by the worker
  std::string text_;
  uint64_t resultGen_ = 0;    // the generation of `result_`
  std::vector<TStereoFrame> result_;
  bool resultReady_ = false;
  std::string problem_;
  bool quit_ = false;
  std::thread worker_;
};

}  // namespace kest
