// kest_sound_render: plays one sound through the player's sound path on the headless
// device and writes what the device produced as a WAV file, to listen to and measure.
//
//   kest_sound_render [options] IN OUT.wav
//     IN                  a WAV or Ogg Vorbis file, or "sine:HZ:RATE:CHANNELS:MS" (a WAV)
//                         or "ogg:HZ:RATE:CHANNELS:MS" (Ogg Vorbis encoded here)
//     --steps N           frame steps to run (15 ms each; default: the sound's length + 0.5 s)
//     --wave-out          the own wave output (DirectSound off), else the library's voice
//     --delay MS          DelayTime of the wave output (default 500)
//     --volume V --pan P  hundredths of a decibel
//     --repeat MS         repeat, going on at MS
//     --at MS             start position
//     --fade-out STEP     from this step on, lower the volume 1 dB a step
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "media/oggstream.h"
#include "media/sound.h"
#include "media/wavefile.h"
#include "tests/support/ogg_writer.h"

using namespace kest;

namespace {

std::vector<uint8_t> Input(const std::string& in) {
  int hz = 0, rate = 0, ch = 0, ms = 0;
  char kind[8] = {};
  if (std::sscanf(in.c_str(), "%7[a-z]:%d:%d:%d:%d", kind, &hz, &rate, &ch, &ms) == 5) {
    const size_t frames = size_t(int64_t(rate) * ms / 1000);
    const std::vector<int16_t> s = testing_support::Sine(frames, ch, rate, hz, 16000);
    if (std::string(kind) == "ogg") return testing_support::EncodeOggVorbis(s.data(), frames, ch, rate);
    return MakeWaveFile(PcmFormat(ch, rate, 16), s.data(), s.size() * 2);
  }
  std::ifstream f(in, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> pos;
  int steps = 0, delay = 500, volume = 0, pan = 0, repeat = -1, at = 0, fadeOut = 0;
  bool waveOut = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (a == "--steps") steps = next();
    else if (a == "--wave-out") waveOut = true;
    else if (a == "--delay") delay = next();
    else if (a == "--volume") volume = next();
    else if (a == "--pan") pan = next();
    else if (a == "--repeat") repeat = next();
    else if (a == "--at") at = next();
    else if (a == "--fade-out") fadeOut = next();
    else pos.push_back(a);
  }
  if (pos.size() != 2) {
    std::fprintf(stderr, "usage: kest_sound_render [options] IN OUT.wav\n");
    return 2;
  }
  std::vector<uint8_t> bytes = Input(pos[0]);
  const bool isOgg = bytes.size() >= 4 && bytes[0] == 'O' && bytes[1] == 'g';
  TVirtualClock clock;
  TPulledAudioDevice device(clock);
  std::string error;
  if (!device.RecordTo(pos[1], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const TKestStreamHandle h = TKestStreams::Open(std::make_unique<TMemoryStream>(std::move(bytes)));
  int rc = 0;
  {
    TSoundSystem sound(device, clock, TSoundSettings{!waveOut, delay}, TKestStreams::Callbacks());
    TKestMediaLib& lib = sound.Library();
    std::unique_ptr<TOggStream> dec;
    TWavBuffer* buf = nullptr;
    int32_t item = 0;
    int64_t lengthMs = 0;
    auto setVolume = [&](int v) {
      if (buf) buf->SetGain((std::max(v, -5000) + 5000) * 256 / 5000);
      else lib.kestOggSetVol(item, v);
    };
    try {
      if (waveOut) {
        dec = std::make_unique<TOggStream>(lib, h, isOgg);
        sound.WaveOut()->OpenDevice(true);
        buf = sound.WaveOut()->AddBuffer(dec->Format(), dec.get());
        const int64_t bytesPerMs = dec->Format().bytesPerSecond;
        buf->SetRepeat(repeat >= 0);
        buf->SetRepeatPos(repeat >= 0 ? RoundDiv(int64_t(repeat) * bytesPerMs, 1000) : 0);
        buf->SetPosition(RoundDiv(int64_t(at) * bytesPerMs, 1000));
        lengthMs = dec->LengthMs();
        buf->Play();
      } else {
        item = lib.kestOggmanAdd(h, isOgg);
        if (!item) throw EKestBadData(kBadSoundData);
        lib.kestOggSetAutoRepeat(item, repeat >= 0);
        lib.kestOggSetRepeatPos(item, repeat >= 0 ? repeat : 0);
        lib.kestOggSetPan(item, pan);
        if (at > 0) lib.kestOggSetPosition(item, at);
        lengthMs = lib.kestOggGetLen(item);
        lib.kestOggPlay(item);
      }
      setVolume(volume);
      if (steps <= 0) steps = int((lengthMs + 500) / 15);
      for (int k = 1; k <= steps; ++k) {
        if (fadeOut > 0 && k >= fadeOut) setVolume(volume - 100 * (k - fadeOut));
        clock.Advance(15);
        device.Advance();
      }
      std::printf("length %lld ms; %s; ended %s\n", (long long)lengthMs, waveOut ? "wave output" : "voice",
                  (buf ? buf->IsEnd() : lib.kestOggIsEnd(item)) ? "yes" : "no");
      if (buf) sound.WaveOut()->RemoveBuffer(buf);
    } catch (const EKest& e) {
      std::fprintf(stderr, "the sound does not open: %s\n", e.what());
      rc = 1;
    }
  }
  TKestStreams::Close(h);
  if (!device.FinishRecording(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    rc = 1;
  }
  return rc;
}
