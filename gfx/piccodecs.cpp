#include "gfx/piccodecs.h"

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

#include "common/lebytes.h"
#include "gfx/gfxerrors.h"
#include "platform/png.h"

namespace kest {

namespace {

void Put32(std::vector<uint8_t>& o, uint32_t v) { AppendU32LE(o, v); }
void Put16(std::vector<uint8_t>& o, uint32_t v) { AppendU16LE(o, uint16_t(v)); }

[[noreturn]] void Damaged() { throw EKestBadData(gfxmsg::kDamagedFile); }

// A channel under an arbitrary mask, widened or cut to 8 bits.
struct TChannel {
  int shift = 0, bits = 0;
  uint32_t mask = 0;
  explicit TChannel(uint32_t m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  uint8_t operator()(uint32_t p) const {
    if (!mask) return 0;
    const uint32_t v = (p & mask) >> shift;
    return bits >= 8 ? uint8_t(v >> (bits - 8)) : uint8_t(v << (8 - bits));
  }
};

// Run-length coded pixels (RLE8 for 8-bit pictures, RLE4 for 4-bit ones) into a zeroed
// image, rows counted from the bottom as they are stored. Codes are pairs of bytes:
//   n > 0, v      n pixels of v (RLE4: the two nibbles of v alternately, high first);
//   0, 0          end of line: on at the left of the next row;
//   0, 1          end of bitmap;
//   0, 2, dx, dy  delta: dx pixels right and dy rows on;
//   0, n >= 3     n pixels stored as they are (RLE4: two to a byte), then a byte of padding
//                 when those bytes are an odd number.
// Pixels that no code writes keep index 0, and pixels beyond the right edge or the last row
// are dropped (a run never wraps to the next row). Data that ends between two codes ends
// the bitmap; a code cut short is damage.
void DecodeRle(const uint8_t* p, size_t n, bool four, TDIBSurface& out) {
  const int64_t w = out.Width(), h = out.Height();
  int64_t x = 0, y = 0;
  size_t i = 0;
  auto put = [&](uint32_t v) {
    if (x < w) out.SetPixel(int32_t(x), int32_t(h - 1 - y), v);
    ++x;
  };
  while (y < h && i < n) {
    if (n - i < 2) Damaged();
    const uint8_t a = p[i], b = p[i + 1];
    i += 2;
    if (a > 0) {
      for (int k = 0; k < a; ++k) put(four ? ((k & 1) ? b & 15u : uint32_t(b >> 4)) : b);
      continue;
    }
    if (b == 0) {
      x = 0, ++y;
    } else if (b == 1) {
      return;
    } else if (b == 2) {
      if (n - i < 2) Damaged();
      x += p[i], y += p[i + 1];
      i += 2;
    } else {
      const size_t bytes = four ? (size_t(b) + 1) / 2 : b;
      if (n - i < bytes) Damaged();
      for (int k = 0; k < b; ++k) {
        const uint8_t c = p[i + size_t(four ? k / 2 : k)];
        put(four ? ((k & 1) ? c & 15u : uint32_t(c >> 4)) : c);
      }
      i += std::min(bytes + (bytes & 1), n - i);  // the padding may be missing at the very end
    }
  }
}

}  // namespace

// --- BMP -------------------------------------------------------------------------------

void LoadBmp(const uint8_t* data, size_t size, TDIBSurface& out) {
  if (size < 26 || data[0] != 'B' || data[1] != 'M') Damaged();
  const TByteReader b(data, size, gfxmsg::kDamagedFile);
  const uint32_t offBits = b.U32At(10);
  const uint32_t hdr = b.U32At(14);
  if (hdr < 12 || size - 14 < hdr) Damaged();
  int64_t w, h;
  uint32_t bits, compression = 0, clrUsed = 0;
  size_t palEntry = 4;
  if (hdr == 12) {
    w = b.U16At(18), h = int16_t(b.U16At(20)), bits = b.U16At(24);
    palEntry = 3;
  } else {
    if (hdr < 40) Damaged();
    w = int32_t(b.U32At(18)), h = int32_t(b.U32At(22)), bits = b.U16At(28);
    compression = b.U32At(30), clrUsed = b.U32At(46);
  }
  const bool topDown = h < 0;
  if (topDown) h = -h;
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) throw EKestBadData(gfxmsg::kBadSize);
  uint32_t masks[3] = {0, 0, 0};
  if (compression == 3) {
    if (bits != 16 && bits != 32) Damaged();
    // The masks follow a 40-byte header, inside a longer one.
    for (int i = 0; i < 3; ++i) masks[i] = b.U32At(14 + 40 + 4 * i);
  } else if (compression == 1 || compression == 2) {
    // Run-length coding: RLE8 of 8-bit and RLE4 of 4-bit pictures, stored bottom up only
    // (Windows takes no top-down compressed bitmap).
    if (bits != (compression == 1 ? 8u : 4u) || topDown) Damaged();
  } else if (compression != 0) {
    Damaged();  // embedded JPEG and PNG bitmaps are not used by titles
  }
  const bool rle = compression == 1 || compression == 2;
  int32_t layout;
  switch (bits) {
    case 1: case 4: case 8: case 24: layout = int32_t(bits); break;
    case 16:
      if (compression == 0 || (masks[0] == 0x7C00 && masks[1] == 0x3E0 && masks[2] == 0x1F)) layout = 15;
      else if (masks[0] == 0xF800 && masks[1] == 0x7E0 && masks[2] == 0x1F) layout = 16;
      else layout = 32;  // unusual masks: widened below
      break;
    case 32: layout = 32; break;
    default: Damaged();
  }
  const int64_t fileRow = ((w * bits + 31) / 32) * 4;
  if (offBits > size || (!rle && int64_t(size - offBits) < fileRow * h)) Damaged();
  out.FreeMask();
  out.SetSize(int32_t(w), int32_t(h), layout);
  if (bits <= 8) {
    uint32_t n = clrUsed ? clrUsed : (1u << bits);
    if (n > (1u << bits)) n = 1u << bits;
    const size_t palAt = 14 + hdr;
    if (palAt + n * palEntry > offBits) Damaged();
    out.Palette().fill(0);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = data + palAt + i * palEntry;
      out.Palette()[i] = uint32_t(e[0]) | (uint32_t(e[1]) << 8) | (uint32_t(e[2]) << 16);
    }
  }
  if (rle) return DecodeRle(data + offBits, size - offBits, bits == 4, out);
  const bool custom = (bits == 16 && layout == 32) || (bits == 32 && compression == 3 &&
                                                       !(masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF));
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* src = data + offBits + size_t(fileRow) * size_t(topDown ? y : h - 1 - y);
    uint8_t* dst = out.Row(int32_t(y));
    if (!custom) {
      std::memcpy(dst, src, size_t(std::min<int64_t>(fileRow, out.Pitch())));
      continue;
    }
    const TChannel red(masks[0]), green(masks[1]), blue(masks[2]);
    for (int64_t x = 0; x < w; ++x) {
      const uint32_t p = bits == 16 ? GetU16LE(src + x * 2) : GetU32LE(src + x * 4);
      dst[x * 4] = blue(p);
      dst[x * 4 + 1] = green(p);
      dst[x * 4 + 2] = red(p);
      dst[x * 4 + 3] = 0;
    }
  }
}

std::vector<uint8_t> SaveBmp(const TDIBSurface& img) {
  const int32_t bits = img.BitCount(), sbits = img.StorageBitCount();
  const uint32_t palBytes = bits <= 8 ? (4u << bits) : (bits == 16 ? 12u : 0u);
  const uint32_t offBits = 14 + 40 + palBytes;
  const uint32_t imageBytes = uint32_t(img.Pitch()) * uint32_t(img.Height());
  std::vector<uint8_t> o;
  o.reserve(offBits + imageBytes);
  o.push_back('B'), o.push_back('M');
  Put32(o, offBits + imageBytes), Put32(o, 0), Put32(o, offBits);
  Put32(o, 40), Put32(o, uint32_t(img.Width())), Put32(o, uint32_t(img.Height()));
  Put16(o, 1), Put16(o, uint32_t(sbits));
  Put32(o, bits == 16 ? 3 : 0), Put32(o, imageBytes), Put32(o, 2835), Put32(o, 2835);
  Put32(o, bits <= 8 ? (1u << bits) : 0), Put32(o, 0);
  if (bits <= 8)
    for (int i = 0; i < (1 << bits); ++i) Put32(o, img.Palette()[size_t(i)] & 0xFFFFFF);
  if (bits == 16) Put32(o, 0xF800), Put32(o, 0x7E0), Put32(o, 0x1F);
  for (int32_t y = img.Height() - 1; y >= 0; --y) o.insert(o.end(), img.Row(y), img.Row(y) + img.Pitch());
  return o;
}

// --- PNG -------------------------------------------------------------------------------

void LoadPng(const uint8_t* data, size_t size, TDIBSurface& out) {
  TFrame f;
  bool alpha = false;
  switch (DecodePng(data, size, kMaxImageSide, kMaxImageBytes / 4, f, &alpha)) {
    case TPngStatus::Ok: break;
    case TPngStatus::TooLarge: throw EKestBadData(gfxmsg::kBadSize);
    case TPngStatus::Damaged: Damaged();
  }
  const int32_t w = f.width, h = f.height;
  out.FreeMask();
  out.SetSize(w, h, 24);
  if (alpha) out.EnsureMask();
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* s = f.pixels.data() + size_t(y) * size_t(w);
    uint8_t* d = out.Row(y);
    uint8_t* m = alpha ? out.Mask()->Row(y) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      d[x * 3] = uint8_t(s[x]), d[x * 3 + 1] = uint8_t(s[x] >> 8), d[x * 3 + 2] = uint8_t(s[x] >> 16);
      if (m) m[x] = uint8_t(s[x] >> 24);
    }
  }
}

std::vector<uint8_t> SavePng(const TDIBSurface& img) {
  const int32_t w = img.Width(), h = img.Height();
  TFrame f;
  f.width = w, f.height = h;
  f.pixels.resize(size_t(w) * size_t(h));
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int32_t y = 0; y < h; ++y) {
    img.ReadRowBGR(y, row.data());
    const uint8_t* m = img.HasMask() ? img.Mask()->Row(y) : nullptr;
    uint32_t* d = f.pixels.data() + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x)
      d[x] = (uint32_t(m ? m[x] : 255) << 24) | (uint32_t(row[x * 3 + 2]) << 16) | (uint32_t(row[x * 3 + 1]) << 8) |
             row[x * 3];
  }
  std::vector<uint8_t> o;
  if (!EncodePng(f.View(), false, o)) throw EKest(gfxmsg::kCannotWrite);
  return o;
}

// --- JPEG ------------------------------------------------------------------------------

namespace {

struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// A progressive stream may hold any number of scans, and each one walks every block of
// the picture again: real encoders write about ten, so more than this is refused.
constexpr int kJpegMaxScans = 100;
// Row buffers, tables and the rounding of components to whole blocks, besides the
// coefficients.
constexpr int64_t kJpegWorkSlack = int64_t(8) << 20;

struct JpegProgress {
  jpeg_progress_mgr pub;
  bool tooManyScans = false;
};

void JpegProgressMonitor(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  auto* p = reinterpret_cast<JpegProgress*>(c->progress);
  if (d->input_scan_number > kJpegMaxScans) {
    p->tooManyScans = true;
    std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
  }
}
// Warnings are silent, except that a stream ending early counts as damage.
void JpegEmit(j_common_ptr c, int level) {
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
}
void JpegSilent(j_common_ptr) {}

}  // namespace

void DecodeJpeg(const uint8_t* data, size_t size, TDIBSurface& out, int64_t maxBytes, int64_t maxWorkBytes) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.emit_message = JpegEmit;
  err.pub.output_message = JpegSilent;
  jpeg_create_decompress(&cinfo);
  JpegProgress progress;
  progress.pub.progress_monitor = JpegProgressMonitor;
  cinfo.progress = &progress.pub;
  volatile int status = 0;  // 0 fine, 1 damaged, 2 too large, 3 out of memory
  if (setjmp(err.jump) == 0) {
    jpeg_mem_src(&cinfo, data, (unsigned long)size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    const int64_t pictureBytes = PaddedRowBytes(cinfo.image_width, 24) * cinfo.image_height;
    if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > JDIMENSION(kMaxImageSide) ||
        cinfo.image_height > JDIMENSION(kMaxImageSide) || pictureBytes > maxBytes) {
      status = 2;
    } else {
      // The decoder's own memory: a progressive stream keeps every coefficient of the
      // picture (two bytes each; three full-size components take twice the picture's
      // bytes). Beyond the limit the codec raises instead of allocating.
      const int64_t work = maxWorkBytes < 0 ? 2 * pictureBytes + kJpegWorkSlack : std::max<int64_t>(maxWorkBytes, 1);
      cinfo.mem->max_memory_to_use = long(std::min<int64_t>(work, LONG_MAX));
      jpeg_start_decompress(&cinfo);
      try {
        out.FreeMask();
        out.SetSize(int32_t(cinfo.output_width), int32_t(cinfo.output_height), 24);
      } catch (...) {
        status = 3;
      }
      if (status == 0) {
        while (cinfo.output_scanline < cinfo.output_height) {
          JSAMPROW row = out.Row(int32_t(cinfo.output_scanline));
          jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
      }
    }
  } else {
    status = 1;
  }
  // A request beyond the working memory (the codec would need a backing store) is a
  // picture too large, like one whose size is beyond the limit.
  if (status == 1 && !progress.tooManyScans &&
      (err.pub.msg_code == JERR_NO_BACKING_STORE || err.pub.msg_code == JERR_OUT_OF_MEMORY))
    status = 2;
  jpeg_destroy_decompress(&cinfo);
  if (status == 2) throw EKestBadData(gfxmsg::kBadSize);
  if (status == 3) throw std::bad_alloc();
  if (status != 0) throw EKestBadData(gfxmsg::kDamagedData);
}

std::vector<uint8_t> EncodeJpeg(const TDIBSurface& img, int quality) {
  if (img.IsEmpty()) throw EKestBadData(gfxmsg::kBadSize);
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.output_message = JpegSilent;
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  std::vector<uint8_t> row(size_t(img.Width()) * 3);
  volatile bool ok = false;
  if (setjmp(err.jump) == 0) {
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = JDIMENSION(img.Width());
    cinfo.image_height = JDIMENSION(img.Height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const bool direct = img.BitCount() == 24;
    while (cinfo.next_scanline < cinfo.image_height) {
      const int32_t y = int32_t(cinfo.next_scanline);
      JSAMPROW p;
      if (direct) {
        p = const_cast<JSAMPROW>(img.Row(y));
      } else {
        img.ReadRowBGR(y, row.data());
        p = row.data();
      }
      jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    ok = true;
  }
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> out;
  if (ok && mem) out.assign(mem, mem + memSize);
  std::free(mem);
  if (!ok) throw EKest(gfxmsg::kCannotWrite);
  return out;
}

// --- files -----------------------------------------------------------------------------

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw EKest(gfxmsg::kCannotRead);
  std::vector<uint8_t> v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw EKest(gfxmsg::kCannotRead);
  return v;
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw EKest(gfxmsg::kCannotWrite);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  f.close();
  if (!f) throw EKest(gfxmsg::kCannotWrite);
}

}  // namespace kest
