/*
 * Finds a speech synthesiser on the machine, runs it as a child process on a text written to a
 * private temporary folder, and turns the WAV file it writes into 44,100 Hz stereo frames for the
 * audio bus. TSpeaker passes requests to a worker thread through a generation counter kept under
 * lock_. Say and Stop raise generation_. The worker synthesises the latest text with the lock
 * released and keeps the clip only if no newer request arrived meanwhile. Poll or Prepare then
 * moves that result into clip_ through Install, and MixInto plays it from pos_ on the thread that
 * renders.
 */
#include "shell/speech.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// The current process environment, passed unchanged to every spawned program.
extern char** environ;

namespace kest {

namespace fs = std::filesystem;

namespace {

// Searches each PATH entry in order for an executable named `name` and returns the first hit as
// dir/name, or "" when none is found. An unset or empty PATH falls back to a fixed list, and empty
// entries (as in "a::b" or a trailing colon) are skipped rather than meaning the current folder.
std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string all = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The `<=` lets the last entry run. For "a:b" (size 3), the pass at start 2 finds no colon,
  // takes end 3 and reads "b"; start then becomes 4 and the loop ends.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    const std::string dir = all.substr(start, end - start);
    if (!dir.empty()) {
      const std::string p = dir + "/" + name;
      if (access(p.c_str(), X_OK) == 0) return p;
    }
    start = end + 1;
  }
  return std::string();
}

// The first .htsvoice file under the folders voices are installed in (a few levels deep).
std::string FindHtsVoice() {
  for (const char* root : {"/usr/share/hts-voice", "/usr/local/share/hts-voice"}) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    // At most 2000 entries are visited per root. An iterator error ends only that root's search,
    // and the next root is still tried.
    for (int seen = 0; !ec && it != end && seen < 2000; it.increment(ec), ++seen) {
      // Depth 0 is the root's own entries. Entries at depth 4 are still counted but neither
      // matched nor entered, so a voice file is found at most three folders below the root.
      if (it.depth() > 3) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->path().extension() == ".htsvoice" && it->is_regular_file(ec)) return it->path().string();
    }
  }
  return std::string();
}

// Runs a program (no shell) with stdin from `in` and stdout to `out` ("" : /dev/null), stderr
// dropped. Answers whether it ended with status 0.
bool RunProgram(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
  // The output file is created with mode 0600 and truncated, so an earlier file of the same name
  // is overwritten.
  posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // argv points into the strings of `args`, which outlive the spawn. posix_spawn takes argv[0] as
  // a path and does not search PATH, so programs are passed as full paths.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  // The file actions are released whether or not the spawn succeeded.
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  // A wait interrupted by a signal is retried; any other wait error counts as failure.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  // A child ended by a signal counts as failure as well.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads in 64 KiB blocks until the file ends or `out` reaches `limit`, so the last block can carry
// `out` past the limit by up to one block less a byte. Answers false only when the file cannot be
// opened; an empty file gives true and an empty string.
bool ReadWhole(const std::string& path, std::string& out, size_t limit) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.clear();
  char buf[65536];
  while (f && out.size() < limit) {
    f.read(buf, sizeof buf);
    out.append(buf, size_t(f.gcount()));
  }
  return true;
}

// A folder of this synthesis's own, removed when it goes.
struct TScratch {
  std::string dir;
  TScratch() {
    std::string base = fs::temp_directory_path().string() + "/kest-speech-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder. On
    // failure `dir` stays empty, and callers must check it.
    if (mkdtemp(base.data())) dir = base;
  }
  ~TScratch() {
    std::error_code ec;
    // Removes the folder with every file the synthesis wrote in it; errors are ignored.
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Little-endian reads, as RIFF stores its numbers: the bytes 0x10 0x27 0 0 give 10000.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

std::string TSpeechEngine::Describe() const {
  switch (kind) {
    // The voice is named by its file's stem, so /x/voice.htsvoice shows as "voice".
    case TKind::OpenJTalk: return "Open JTalk (voice " + fs::path(voice).stem().string() + ")";
    case TKind::Espeak: return reader.empty() ? "espeak-ng" : "espeak-ng with MeCab readings";
    case TKind::None: break;
  }
  return "none";
}

TSpeechEngine FindSpeechEngine() {
  TSpeechEngine e;
  const std::string jtalk = FindProgram("open_jtalk");
  const char* dic = "/var/lib/mecab/dic/open-jtalk/naist-jdic";
  std::error_code ec;
  // Open JTalk needs all three of its program, the fixed dictionary folder and a voice. If any is
  // missing, the search falls through to espeak-ng, whose MeCab reader is optional. With neither,
  // kind stays None and every string stays empty.
  if (!jtalk.empty() && fs::is_directory(dic, ec)) {
    const std::string voice = FindHtsVoice();
    if (!voice.empty()) {
      e.kind = TSpeechEngine::TKind::OpenJTalk;
      e.program = jtalk;
      e.dictionary = dic;
      e.voice = voice;
      return e;
    }
  }
  const std::string espeak = FindProgram("espeak-ng");
  if (!espeak.empty()) {
    e.kind = TSpeechEngine::TKind::Espeak;
    e.program = espeak;
    e.reader = FindProgram("mecab");
  }
  return e;
}

bool WaveToStereo44k(const uint8_t* data, size_t size, size_t maxFrames, std::vector<TStereoFrame>& out) {
  out.clear();
  // A RIFF header is 12 bytes: the tag, a size that is not read here, and "WAVE". The chunks start
  // after it.
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return false;
  size_t pos = 12;
  int channels = 0, bits = 0;
  uint32_t rate = 0;
  const uint8_t* pcm = nullptr;
  size_t pcmBytes = 0;
  // Each chunk is an 8-byte header (a 4-byte id and a 32-bit length) followed by a body padded to
  // an even length. Chunks other than fmt and data are stepped over.
  while (pos + 8 <= size) {
    const uint32_t len = Le32(data + pos + 4);
    const size_t body = pos + 8;
    // A data chunk that claims more than the file holds (a synthesiser writing to a pipe
    // leaves its size open) ends with the file.
    const size_t avail = size - body;
    const size_t have = len > avail ? avail : len;
    if (std::memcmp(data + pos, "fmt ", 4) == 0) {
      // The fmt body holds the format tag at offset 0, channels at 2, rate at 4 and bits per
      // sample at 14; a tag of 1 is integer PCM.
      if (have < 16) return false;
      if (Le16(data + body) != 1) return false;  // PCM only
      channels = Le16(data + body + 2);
      rate = Le32(data + body + 4);
      bits = Le16(data + body + 14);
    } else if (std::memcmp(data + pos, "data", 4) == 0) {
      pcm = data + body;
      pcmBytes = have;
      break;
    }
    // A fmt chunk or any other chunk that runs past the end of the file is refused.
    if (len > avail) return false;
    // The pad byte after an odd body: a 9-byte chunk at 12 moves pos to 12 + 8 + 9 + 1 = 30.
    pos = body + len + (len & 1);
  }
  // A data chunk seen before any fmt leaves channels at 0 and is refused here.
  if (!pcm || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) || rate < 4000 || rate > 192000) return false;
  const size_t frameBytes = size_t(channels) * size_t(bits / 8);
  // A trailing partial frame is dropped. 16-bit stereo has 4-byte frames, so 1001 bytes give 250
  // frames.
  const uint64_t inFrames = pcmBytes / frameBytes;
  auto sample = [&](uint64_t i, int c) -> int32_t {
    const uint8_t* p = pcm + i * frameBytes + size_t(c) * size_t(bits / 8);
    // 8-bit WAV samples are unsigned around 128. Both widths come out on the 16-bit scale, so an
    // 8-bit 255 gives 127 << 8 = 32512.
    return bits == 8 ? (int32_t(*p) - 128) << 8 : int32_t(int16_t(Le16(p)));
  };
  // Linear interpolation on exact integer positions: the same frames on every machine.
  uint64_t outFrames = inFrames * uint64_t(kAudioRate) / rate;
  // At 22,050 Hz, 1000 input frames give 1000 * 44100 / 22050 = 2000 output frames; the cap then
  // cuts long clips.
  if (outFrames > maxFrames) outFrames = maxFrames;
  out.resize(size_t(outFrames));
  for (uint64_t o = 0; o < outFrames; ++o) {
    // Output frame o sits at input position o * rate / 44100. With rate 22050, o = 3 gives num
    // 66150, so i = 1 and frac = 22050, halfway between frames 1 and 2.
    const uint64_t num = o * rate;
    const uint64_t i = num / uint64_t(kAudioRate);
    const int64_t frac = int64_t(num % uint64_t(kAudioRate));
    // The last input frame pairs with itself, so reads never pass the end of the data.
    const uint64_t j = i + 1 < inFrames ? i + 1 : i;
    int32_t v[2];
    for (int c = 0; c < 2; ++c) {
      // Mono feeds its one channel to both left and right.
      const int ch = channels == 2 ? c : 0;
      const int64_t a = sample(i, ch), b = sample(j, ch);
      // With a = 100, b = 300 and frac 22050, v = 100 + 200 * 22050 / 44100 = 200. The result lies
      // between a and b, so it fits an int16.
      v[c] = int32_t(a + (b - a) * frac / kAudioRate);
    }
    out[size_t(o)] = {int16_t(v[0]), int16_t(v[1])};
  }
  return true;
}

std::vector<TStereoFrame> Synthesize(const TSpeechEngine& engine, const std::string& utf8In, std::string* error) {
  std::vector<TStereoFrame> frames;
  // Every failure sets `error` when one is given and returns an empty vector.
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    frames.clear();
    return frames;
  };
  if (engine.kind == TSpeechEngine::TKind::None) return fail("no speech synthesiser is installed");
  // Cut at a character boundary.
  std::string utf8 = utf8In.substr(0, kMaxSpeechBytes);
  while (!utf8.empty() && utf8.size() < utf8In.size() && (uint8_t(utf8In[utf8.size()]) & 0xC0) == 0x80) utf8.pop_back();
  // The folder and all its files are removed when this function returns, after the WAV has been
  // read into memory.
  TScratch scratch;
  if (scratch.dir.empty()) return fail("no folder for the speech files");
  const std::string text = scratch.dir + "/text.txt", wav = scratch.dir + "/speech.wav";
  // The stream is closed at the end of this statement, before any program reads the file.
  std::ofstream(text, std::ios::binary) << utf8 << "\n";
  bool japanese = false;
  // Any byte at 0x80 or above selects the Japanese path.
  for (unsigned char c : utf8) japanese = japanese || c >= 0x80;
  bool ok = false;
  if (engine.kind == TSpeechEngine::TKind::OpenJTalk) {
    // Open JTalk is given the dictionary, the voice and the WAV path, and reads the text file
    // named last.
    ok = RunProgram({engine.program, "-x", engine.dictionary, "-m", engine.voice, "-ow", wav, text}, "", "");
  } else {
    std::string input = text;
    if (japanese && !engine.reader.empty()) {
      // Kanji become their kana readings (espeak-ng reads kana but not kanji); words MeCab
      // does not know stay as they are.
      const std::string reading = scratch.dir + "/reading.txt";
      // MeCab reads the text on stdin and writes, for each known word, feature 8 (its reading),
      // for an unknown word its surface form, and a newline after each sentence. If MeCab fails,
      // the raw text is spoken instead.
      if (RunProgram({engine.reader, "--node-format=%f[8]", "--unk-format=%m", "--eos-format=\\n"}, text, reading))
        input = reading;
    }
    // espeak-ng writes the WAV file itself through -w.
    ok = RunProgram({engine.program, "-v", japanese ? "ja" : "en", "-w", wav, "-f", input}, "", "");
  }
  if (!ok) return fail(engine.Describe() + " failed");
  std::string bytes;
  const size_t maxFrames = size_t(kMaxSpeechSeconds) * size_t(kAudioRate);
  // The limit allows 4 bytes (16-bit stereo) per frame of the longest clip, plus room for headers.
  // At 120 s that is 5,292,000 frames, or 21,168,000 bytes plus 4096.
  if (!ReadWhole(wav, bytes, maxFrames * 4 + 4096)) return fail("the synthesiser wrote no sound");
  if (!WaveToStereo44k(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), maxFrames, frames))
    return fail("the synthesiser's sound is not PCM");
  return frames;
}

TSpeaker::TSpeaker(TAudioBus& bus, TAudioDevice& device, TSpeechEngine engine)
    : bus_(bus), device_(device), engine_(std::move(engine)) {
  // The speaker is on the bus from the start, with an empty clip that MixInto reports as silent.
  // The worker is started last, once every member is set.
  bus_.Attach(this);
  attached_ = true;
  worker_ = std::thread([this] { Worker(); });
}

TSpeaker::~TSpeaker() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // quit_ is set under the lock so that the worker's wait predicate sees it. Both condition
    // variables are woken, so neither the worker nor a TakeResult waiting for a result stays
    // blocked.
    quit_ = true;
  }
  wake_.notify_all();
  done_.notify_all();
  if (worker_.joinable()) worker_.join();
  // The bus is left only after the worker has ended.
  if (attached_) bus_.Detach(this);
}

void TSpeaker::Say(const std::string& utf8) {
  // The old clip is dropped first, so what was playing stops at once, before the new text is
  // synthesised.
  Install(0, {});
  std::lock_guard<std::mutex> g(lock_);
  // A new generation makes the worker discard, when it finishes, any synthesis still running for
  // an older text.
  ++generation_;
  text_ = utf8;
  resultReady_ = false;
  wake_.notify_all();
}

void TSpeaker::Stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    ++generation_;
    // An empty text with a new generation makes the worker mark the request as taken and
    // synthesise nothing.
    text_.clear();
    resultReady_ = false;
  }
  Install(0, {});
}

bool TSpeaker::Busy() const {
  std::lock_guard<std::mutex> g(lock_);
  // Busy while the worker has not yet taken the latest request, while a text still awaits its
  // result, or while the clip has frames left to play.
  return requested_ != generation_ || (!text_.empty() && !resultReady_) ||
         pos_.load(std::memory_order_relaxed) < clipSize_;
}

std::string TSpeaker::TakeProblem() {
  std::lock_guard<std::mutex> g(lock_);
  std::string p = std::move(problem_);
  // The clear makes problem_ empty for certain, since a moved-from string need not be.
  problem_.clear();
  return p;
}

void TSpeaker::Worker() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    // Several Say calls in a row collapse into the latest one, because only generation_ and text_
    // are read here.
    wake_.wait(g, [this] { return quit_ || requested_ != generation_; });
    if (quit_) return;
    const uint64_t gen = generation_;
    const std::string text = text_;
    requested_ = gen;
    if (text.empty()) continue;
    // The lock is released during the synthesis, so Say, Stop and Busy never wait for the child
    // programs.
    g.unlock();
    std::string why;
    std::vector<TStereoFrame> clip = Synthesize(engine_, text, &why);
    g.lock();
    // A failure is kept even for an outdated request, until TakeProblem reads it.
    if (!why.empty()) problem_ = why;
    if (gen == generation_) {  // nothing newer was asked for meanwhile
      result_ = std::move(clip);
      resultGen_ = gen;
      resultReady_ = true;
      done_.notify_all();
    }
  }
}

void TSpeaker::TakeResult(bool wait) {
  std::vector<TStereoFrame> clip;
  uint64_t gen = 0;
  {
    std::unique_lock<std::mutex> g(lock_);
    // Waits only when a text is pending. After Stop, text_ is empty and the call returns at once.
    if (wait && !text_.empty())
      done_.wait(g, [this] { return quit_ || resultReady_; });
    // An empty clip from a failed synthesis is never installed.
    if (!resultReady_ || resultGen_ != generation_ || result_.empty()) return;
    clip = std::move(result_);
    result_.clear();
    gen = resultGen_;
    resultGen_ = 0;  // taken: installed once
  }
  // Install runs outside the lock because it may detach from and attach to the bus.
  Install(gen, std::move(clip));
}

void TSpeaker::Poll() {
  // With a device pulled by the caller, results are taken in Prepare instead, so Poll does
  // nothing.
  if (!device_.PulledByCaller()) TakeResult(false);
}

void TSpeaker::Prepare(int frames) {
  (void)frames;
  // A device pulled by the caller renders on the main thread: waiting for the synthesis
  // here makes the speech start at the same sample in every run.
  TakeResult(true);
}

void TSpeaker::Install(uint64_t generation, std::vector<TStereoFrame> clip) {
  (void)generation;
  const bool pulled = device_.PulledByCaller();
  // There is nothing to swap when both the old and the new clip are empty, as on a Stop with
  // nothing playing.
  if (clip.empty() && clip_.empty()) return;
  // On a device that plays on its own thread, the speaker leaves the bus while clip_ is replaced,
  // so the renderer never reads a vector being swapped. A pulled device renders on this same
  // thread and needs no detach.
  if (!pulled && attached_) {
    bus_.Detach(this);
    attached_ = false;
  }
  clip_ = std::move(clip);
  // clipSize_ copies the length for Busy, and the play position restarts at the first frame.
  clipSize_ = clip_.size();
  pos_.store(0, std::memory_order_relaxed);
  if (!attached_) {
    bus_.Attach(this);
    attached_ = true;
  }
}

// Adds up to `frames` frames into the interleaved accumulator, left then right for each frame.
// With 100 frames left and frames = 256, only 100 are added and the next call answers false.
bool TSpeaker::MixInto(int32_t* acc, int frames) {
  const size_t pos = pos_.load(std::memory_order_relaxed);
  if (pos >= clip_.size()) return false;
  const size_t n = std::min(size_t(frames), clip_.size() - pos);
  for (size_t i = 0; i < n; ++i) {
    acc[2 * i] += clip_[pos + i].l;
    acc[2 * i + 1] += clip_[pos + i].r;
  }
  pos_.store(pos + n, std::memory_order_relaxed);
  return true;
}

}  // namespace kest
