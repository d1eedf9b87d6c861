/*
 * Compresses and inflates whole buffers as single zlib streams and computes CRC-32 sums, handing
 * zlib at most kChunk bytes per call because its counters are uInt. Deflate fills one output
 * vector sized from deflateBound. Every inflate entry point goes through the anonymous
 * InflateInto, which grows the output toward the limit and raises EZlibError on damaged or
 * oversized data. The stream helpers finish inflating or deflating the whole buffer before they
 * write or assign the result.
 */
#include "vfs/zlibs.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace kest {

namespace {

// "圧縮データが壊れています" (the compressed data is damaged)
constexpr const char kMsgDamaged[] =
    "\x88\xB3\x8Fk\x83\x66\x81[\x83^\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7";
// "展開後のサイズが上限を超えています" (the inflated size exceeds the limit)
constexpr const char kMsgTooLarge[] =
    "\x93W\x8AJ\x8C\xE3\x82\xCC\x83T\x83\x43\x83Y\x82\xAA\x8F\xE3\x8C\xC0\x82\xF0\x92\xB4\x82\xA6\x82\xC4\x82\xA2"
    "\x82\xDC\x82\xB7";

// zlib's avail_in and avail_out are uInt, so larger buffers are handed over in slices of at most 1
// GiB.
constexpr uInt kChunk = 1u << 30;

}  // namespace

std::vector<uint8_t> Deflate(const void* data, int64_t size, int level) {
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) throw EZlibError(kMsgDamaged);
  // deflateBound gives the worst-case size for the whole input, so one allocation usually
  // suffices. The input size is clamped to LONG_MAX before it is converted to uLong.
  std::vector<uint8_t> out(size_t(deflateBound(&z, uLong(std::min<int64_t>(size, LONG_MAX)))) + 64);
  const auto* in = static_cast<const Bytef*>(data);
  int64_t left = size;
  size_t produced = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && left > 0) {
      z.next_in = const_cast<Bytef*>(in);
      z.avail_in = uInt(std::min<int64_t>(left, kChunk));
      in += z.avail_in;
      left -= z.avail_in;
    }
    if (produced == out.size()) out.resize(out.size() * 2);
    z.next_out = out.data() + produced;
    z.avail_out = uInt(std::min<size_t>(out.size() - produced, kChunk));
    const uInt before = z.avail_out;
    // Z_FINISH is requested only after the last slice has been handed over. deflate then returns
    // Z_OK until all output fits, and Z_STREAM_END ends the loop.
    rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    produced += before - z.avail_out;
    // Z_BUF_ERROR only means no progress on this call, so the loop retries with more input or
    // output room.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      throw EZlibError(kMsgDamaged);
    }
  }
  deflateEnd(&z);
  out.resize(produced);
  return out;
}

namespace {

// Inflates into a growing vector (appending from `have`); answers the content size.
size_t InflateInto(const void* data, int64_t size, std::vector<uint8_t>& out, size_t have, int64_t limit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EZlibError(kMsgDamaged);
  const auto* in = static_cast<const Bytef*>(data);
  int64_t left = size;
  size_t produced = have;
  // A first guess of four times the input; grown by doubling.
  size_t cap = size_t(std::min<int64_t>(std::max<int64_t>(size * 4, 4096), limit + 1));
  int rc = Z_OK;
  try {
    if (out.size() < have + cap) out.resize(have + cap);
    for (;;) {
      if (z.avail_in == 0 && left > 0) {
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = uInt(std::min<int64_t>(left, kChunk));
        in += z.avail_in;
        left -= z.avail_in;
      }
      if (produced == out.size()) {
        // Doubling, but never past the limit and one byte (the byte that tells a stream
        // longer than its limit), so a caller that reserved that much never reallocates.
        const size_t grow = std::min<size_t>(out.size() - have + 4096, size_t(limit) + 1);
        out.resize(std::min(out.size() + grow, have + size_t(limit) + 1));
      }
      z.next_out = out.data() + produced;
      z.avail_out = uInt(std::min<size_t>(out.size() - produced, kChunk));
      const uInt before = z.avail_out;
      rc = inflate(&z, Z_NO_FLUSH);
      produced += before - z.avail_out;
      // The buffer holds at most limit + 1 bytes, so one byte over the limit shows the stream is
      // too long without inflating any further.
      if (int64_t(produced - have) > limit) throw EZlibError(kMsgTooLarge);
      if (rc == Z_STREAM_END) break;
      if (rc == Z_BUF_ERROR) {
        // No progress: with room for output this means the input ended inside the stream.
        if (z.avail_in == 0 && left == 0) throw EZlibError(kMsgDamaged);
      } else if (rc != Z_OK) {
        throw EZlibError(kMsgDamaged);
      }
    }
  } catch (...) {
    // inflateEnd frees zlib's state on every error path before the exception propagates.
    inflateEnd(&z);
    throw;
  }
  inflateEnd(&z);
  return produced - have;
}

}  // namespace

void InflateInto(const void* data, int64_t size, std::vector<uint8_t>& out, int64_t limit) {
  // clear() empties the vector but keeps its allocation, and the final resize trims the unused
  // room beyond the content.
  out.clear();
  const size_t n = InflateInto(data, size, out, 0, limit);
  out.resize(n);
}

std::vector<uint8_t> Inflate(const void* data, int64_t size, int64_t limit) {
  std::vector<uint8_t> out;
  const size_t n = InflateInto(data, size, out, 0, limit);
  out.resize(n);
  return out;
}

// Inflating completes before anything is written, so damaged data leaves `out` untouched.
void InflateTo(const void* data, int64_t size, TStream& out, int64_t limit) {
  const std::vector<uint8_t> content = Inflate(data, size, limit);
  out.WriteBuffer(content.data(), int64_t(content.size()));
}

void CompressStream(TMemoryStream& m) {
  // Deflate reads m's memory completely before Assign replaces it.
  std::vector<uint8_t> z = Deflate(m.Memory(), m.Size(), 1);
  m.Assign(std::move(z));
}

void DecompressStream(TMemoryStream& m, int64_t limit) {
  // Inflate reads m's memory completely before Assign replaces it.
  std::vector<uint8_t> content = Inflate(m.Memory(), m.Size(), limit);
  m.Assign(std::move(content));
}

uint32_t Crc32(const void* data, int64_t size, uint32_t crc) {
  const auto* p = static_cast<const Bytef*>(data);
  uLong c = crc;
  // A size of zero or less returns `crc` unchanged.
  while (size > 0) {
    const uInt n = uInt(std::min<int64_t>(size, kChunk));
    c = crc32(c, p, n);
    p += n;
    size -= n;
  }
  return uint32_t(c);
}

uint32_t StreamCrc32(TStream& s) {
  s.SetPosition(0);
  // A memory-backed stream is summed in one call, and its position is then moved to the end, as
  // the block path leaves it.
  if (const uint8_t* mem = s.Memory()) {
    const uint32_t c = Crc32(mem, s.Size());
    s.SetPosition(s.Size());
    return c;
  }
  // Example: 2.5 MiB is read as blocks of 1, 1 and 0.5 MiB, each continuing the running sum.
  std::vector<uint8_t> block(1048576);
  uint32_t c = 0;
  int64_t left = s.Size();
  while (left > 0) {
    const int64_t n = std::min<int64_t>(left, int64_t(block.size()));
    s.ReadBuffer(block.data(), n);
    c = Crc32(block.data(), n, c);
    left -= n;
  }
  return c;
}

}  // namespace kest
