// WAV files (the RIFF chunks, what plays and what fails), the WAV writer, and the Ogg
// Vorbis source read through the library's stream call-backs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "media/kest_streams.h"
#include "media/kestmedia.h"
#include "media/vorbis.h"
#include "media/wavefile.h"
#include "tests/support/ogg_writer.h"

using namespace kest;
using namespace kest::testing_support;

namespace {

using TBytes = std::vector<uint8_t>;

// Little-endian, low byte first: 44100 (0x0000AC44) is written as 44 AC 00 00.
void Put32(TBytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put16(TBytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// The size field is the body length unless `declared` is given, which lets a case claim more bytes
// than follow. The pad byte after an odd body is never counted in that field.
TBytes Chunk(const char* id, const TBytes& body, int64_t declared = -1) {
  TBytes c(id, id + 4);
  Put32(c, uint32_t(declared < 0 ? int64_t(body.size()) : declared));
  c.insert(c.end(), body.begin(), body.end());
  if (body.size() & 1) c.push_back(0);
  return c;
}
// Byte rate and block align come from channels x bits / 8; for 2 channels of 16 bits that is 4,
// and 44100 x 4 = 176400. From 18 bytes up an extension size (size - 18) follows; at 40 comes the
// extensible tail with the sub-format tag. The final resize cuts or zero-fills, so size 14 drops
// the bits field and 24 keeps only part of the extension.
TBytes Fmt(int tag, int ch, uint32_t rate, int bits, int size = 16, int subTag = 1) {
  TBytes f;
  Put16(f, uint32_t(tag));
  Put16(f, uint32_t(ch));
  Put32(f, rate);
  Put32(f, rate * uint32_t(ch * bits / 8));
  Put16(f, uint32_t(ch * bits / 8));
  Put16(f, uint32_t(bits));
  if (size >= 18) Put16(f, uint32_t(size - 18));
  if (size >= 40) {
    Put16(f, uint32_t(bits));
    Put32(f, 3);
    Put16(f, uint32_t(subTag));
    for (int i = 0; i < 14; ++i) f.push_back(uint8_t(i));
  }
  f.resize(size_t(size));
  return f;
}
// The RIFF size counts "WAVE" and every chunk with its pad byte, so it is the whole file minus the
// 8 header bytes.
TBytes Riff(std::initializer_list<TBytes> chunks) {
  TBytes body{'W', 'A', 'V', 'E'};
  for (const TBytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  TBytes r{'R', 'I', 'F', 'F'};
  Put32(r, uint32_t(body.size()));
  r.insert(r.end(), body.begin(), body.end());
  return r;
}
// Values i x 7 + 1 wrap at 256 and vary from byte to byte, so a misplaced byte shows in a
// comparison.
TBytes Samples(size_t n) {
  TBytes s(n);
  for (size_t i = 0; i < n; ++i) s[i] = uint8_t(i * 7 + 1);
  return s;
}

// Writes nothing unless KEST_WRITE_FUZZ_SEEDS is set in the environment, so plain test runs leave
// the source tree alone.
void WriteSeed(const char* target, const char* name, const TBytes& b) {
  if (!std::getenv("KEST_WRITE_FUZZ_SEEDS")) return;
  std::ofstream(std::string(KEST_SOURCE_DIR) + "/tests/fuzz/seeds/" + target + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

}  // namespace

// dataBytes is what the file really holds, down to whole frames. With 4-byte frames, a declared
// 100000 over 30 present bytes gives 28, and 11 bytes give 8. Chunk order does not matter, and the
// LIST chunk is passed over.
TEST(WaveFiles, WhatPlays) {
  struct TCase {
    const char* what;
    TBytes file;
    TWaveFormat format;
    int64_t dataBytes;
  } cases[] = {
      {"8-bit mono", Riff({Chunk("fmt ", Fmt(1, 1, 11025, 8)), Chunk("data", Samples(101))}), PcmFormat(1, 11025, 8), 101},
      {"16-bit stereo", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16)), Chunk("data", Samples(400))}), PcmFormat(2, 44100, 16), 400},
      {"extensible PCM", Riff({Chunk("fmt ", Fmt(0xFFFE, 2, 48000, 16, 40)), Chunk("data", Samples(64))}),
       PcmFormat(2, 48000, 16), 64},
      {"a format chunk of 18 bytes", Riff({Chunk("fmt ", Fmt(1, 1, 22050, 16, 18)), Chunk("data", Samples(10))}),
       PcmFormat(1, 22050, 16), 10},
      {"data before the format, a list before both",
       Riff({Chunk("LIST", Samples(5)), Chunk("data", Samples(8)), Chunk("fmt ", Fmt(1, 1, 8000, 16))}),
       PcmFormat(1, 8000, 16), 8},
      {"data longer than the file", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16)), Chunk("data", Samples(30), 100000)}),
       PcmFormat(2, 44100, 16), 28},
      {"data of a cut frame", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16)), Chunk("data", Samples(11))}),
       PcmFormat(2, 44100, 16), 8},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream s(c.file);
    const TWaveInfo info = ParseWave(s);
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.dataBytes, c.dataBytes);
  }
  // Seeds are taken by index into `cases`, so reordering the cases changes what each seed file
  // holds.
  WriteSeed("fuzz_wave_file", "stereo16", cases[1].file);
  WriteSeed("fuzz_wave_file", "extensible", cases[2].file);
  WriteSeed("fuzz_wave_file", "chunks", cases[4].file);
  WriteSeed("fuzz_wave_file", "mono8", cases[0].file);
}

// Unmarked cases: input cut inside "WAVE"; a 14-byte format chunk; an extensible format with
// sub-format 3; a 24-byte extensible chunk too short for its sub-format; and 0 or 3 channels, 24
// bits, or rates 0, 999 and 400000.
TEST(WaveFiles, WhatFails) {
  const TBytes d = Chunk("data", Samples(16));
  const TBytes cases[] = {
      {},
      TBytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'},
      Riff({Chunk("fmt ", Fmt(1, 1, 44100, 16))}),  // no data
      Riff({d}),                                     // no format
      Riff({Chunk("fmt ", Fmt(1, 1, 44100, 16, 14)), d}),
      Riff({Chunk("fmt ", Fmt(3, 1, 44100, 32)), d}),  // floating point
      Riff({Chunk("fmt ", Fmt(0xFFFE, 2, 44100, 16, 40, 3)), d}),
      Riff({Chunk("fmt ", Fmt(0xFFFE, 2, 44100, 16, 24)), d}),
      Riff({Chunk("fmt ", Fmt(1, 0, 44100, 16)), d}),
      Riff({Chunk("fmt ", Fmt(1, 3, 44100, 16)), d}),
      Riff({Chunk("fmt ", Fmt(1, 1, 44100, 24)), d}),
      Riff({Chunk("fmt ", Fmt(1, 1, 0, 16)), d}),
      Riff({Chunk("fmt ", Fmt(1, 1, 999, 16)), d}),
      Riff({Chunk("fmt ", Fmt(1, 1, 400000, 16)), d}),
      Riff({Chunk("fmt ", Fmt(1, 1, 44100, 16), 0xFFFFFFF0u), d}),  // the format runs past the end
  };
  // Counts the cases so a failure names its index in `cases`.
  int i = 0;
  for (const TBytes& c : cases) {
    TMemoryStream s(c);
    EXPECT_THROW(ParseWave(s), EKestBadData) << "case " << i;
    ++i;
  }
}

// 300 interleaved stereo samples are 150 frames; Read and Seek count frames. After Seek(148) only
// 2 frames remain, so buf[3] is sample 299, and Seek(-5) lands on 0.
TEST(WaveFiles, SourceReadsAndSeeksWholeFrames) {
  std::vector<int16_t> s(300);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(i * 100 - 15000);
  // The length argument is in bytes: 300 samples of 2 bytes.
  const TBytes file = MakeWaveFile(PcmFormat(2, 44100, 16), s.data(), s.size() * 2);
  TWaveSource src(std::make_unique<TMemoryStream>(file));
  EXPECT_EQ(src.Frames(), 150);
  int16_t buf[400];
  EXPECT_EQ(src.Read(buf, 4), 4);
  EXPECT_EQ(buf[7], s[7]);
  EXPECT_TRUE(src.Seek(148));
  EXPECT_EQ(src.Read(buf, 10), 2);
  EXPECT_EQ(buf[3], s[299]);
  EXPECT_EQ(src.Read(buf, 10), 0);
  src.Seek(-5);
  EXPECT_EQ(src.Position(), 0);
  // An odd number of 8-bit samples: the chunk gets its pad byte and the RIFF size counts it.
  const uint8_t three[3] = {1, 2, 3};
  const TBytes odd = MakeWaveFile(PcmFormat(1, 8000, 8), three, 3);
  // 8 (RIFF header) + 4 ("WAVE") + 24 (fmt chunk) + 12 (data header, 3 samples, pad) = 48; the
  // RIFF size is 48 - 8 = 40.
  EXPECT_EQ(odd.size(), 48u);
  EXPECT_EQ(odd[4], 40);
  TWaveSource eight(std::make_unique<TMemoryStream>(odd));
  EXPECT_EQ(eight.Frames(), 3);
}

// Through the call-backs, as the library reads it: the length, exact seeks, damaged data.
TEST(OggVorbis, ReadsSeeksAndFails) {
  const std::vector<int16_t> pcm = Sine(30000, 2, 32000, 330, 11000);
  const TBytes ogg = EncodeOggVorbis(pcm.data(), 30000, 2, 32000);
  ASSERT_FALSE(ogg.empty());
  WriteSeed("fuzz_ogg_stream", "stereo32k", ogg);
  // The source reading through handle h lives in the inner block, so it is destroyed before
  // Close(h).
  const TKestStreamHandle h = TKestStreams::Open(std::make_unique<TMemoryStream>(ogg));
  {
    TVorbisSource v(std::make_unique<TCallbackStream>(TKestStreams::Callbacks(), h));
    EXPECT_EQ(v.Format(), PcmFormat(2, 32000, 16));
    EXPECT_EQ(v.Frames(), 30000);
    std::vector<int16_t> all(60000);
    int64_t got = 0;
    // Read takes and returns frames; the offset is got x 2 samples because the sound is stereo,
    // and the loop ends on 0.
    for (int64_t k; (k = v.Read(all.data() + got * 2, 30000 - got)) > 0;) got += k;
    EXPECT_EQ(got, 30000);
    // A seek lands exactly: what follows is what a straight read gave there.
    ASSERT_TRUE(v.Seek(12345));
    int16_t at[8];
    ASSERT_EQ(v.Read(at, 4), 4);
    // 4 stereo frames are 8 samples, checked against samples 24690 onward of the straight read.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(at[i], all[size_t(12345 * 2 + i)]) << i;
    // A seek to the frame count itself succeeds, and the read after it gives nothing.
    EXPECT_TRUE(v.Seek(30000));
    EXPECT_EQ(v.Read(at, 4), 0);
  }
  TKestStreams::Close(h);

  const std::vector<int16_t> mono = Sine(8000, 1, 8000, 200, 5000);
  WriteSeed("fuzz_ogg_stream", "mono8k", EncodeOggVorbis(mono.data(), 8000, 1, 8000, 0.1f));
  TBytes cut = ogg;
  cut.resize(ogg.size() * 2 / 3);
  TBytes noise = ogg;
  // Every 7th byte of the second half is flipped, so the headers at the start survive and the
  // damage only shows while decoding.
  for (size_t i = ogg.size() / 2; i < ogg.size(); i += 7) noise[i] ^= 0x5A;
  TBytes notOgg(500, 'x');
  // Each damaged input may throw EKestBadData while opening or reading, or else yield no more than
  // Frames() frames; any other exception fails the test.
  for (const TBytes* b : {&cut, &noise, &notOgg}) {
    try {
      TVorbisSource v(std::make_unique<TMemoryStream>(*b));
      std::vector<int16_t> buf(8192);
      int64_t total = 0;
      for (int64_t k; (k = v.Read(buf.data(), 4096)) > 0;) total += k;
      EXPECT_LE(total, v.Frames() + 0);
    } catch (const EKestBadData&) {
      // fails cleanly
    }
  }
  // Of the three inputs, bytes that are not Ogg at all must already fail in the constructor.
  EXPECT_THROW(TVorbisSource v(std::make_unique<TMemoryStream>(notOgg)), EKestBadData);
  // The library opens by the data's own header whatever the name says.
  EXPECT_NO_THROW(OpenSoundSource(std::make_unique<TMemoryStream>(ogg), false));
  std::vector<int16_t> one{1, 2};
  // 4 bytes are the two 16-bit mono samples.
  EXPECT_NO_THROW(OpenSoundSource(std::make_unique<TMemoryStream>(MakeWaveFile(PcmFormat(1, 8000, 16), one.data(), 4)), true));
}
