// The 44-byte header of a RIFF WAVE file of PCM samples ("RIFF", "WAVE", a 16-byte "fmt "
// chunk and the "data" chunk's header), integers little-endian.
#pragma once
#include <array>
#include <cstdint>

namespace kest {

inline constexpr int kWaveHeaderBytes = 44;

// `dataBytes` is the size of the sample data that follows; sizes beyond what the header's
// 32-bit fields hold are written as the largest that fits.
inline std::array<uint8_t, kWaveHeaderBytes> WaveHeader(int channels, int rate, int bits, uint64_t dataBytes) {
  std::array<uint8_t, kWaveHeaderBytes> h{};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[size_t(at + i)] = uint8_t(v >> (8 * i));
  };
  auto put16 = [&](int at, uint32_t v) {
    h[size_t(at)] = uint8_t(v);
    h[size_t(at + 1)] = uint8_t(v >> 8);
  };
  const uint64_t maxData = 0xFFFFFFFFull - 36;
  const uint32_t data = uint32_t(dataBytes > maxData ? maxData : dataBytes);
  const uint32_t align = uint32_t(channels * (bits / 8));
  h[0] = 'R', h[1] = 'I', h[2] = 'F', h[3] = 'F';
  put32(4, 36 + data);
  h[8] = 'W', h[9] = 'A', h[10] = 'V', h[11] = 'E';
  h[12] = 'f', h[13] = 'm', h[14] = 't', h[15] = ' ';
  put32(16, 16);
  put16(20, 1);  // PCM
  put16(22, uint32_t(channels));
  put32(24, uint32_t(rate));
  put32(28, uint32_t(rate) * align);
  put16(32, align);
  put16(34, uint32_t(bits));
  h[36] = 'd', h[37] = 'a', h[38] = 't', h[39] = 'a';
  put32(40, data);
  return h;
}

}  // namespace kest
