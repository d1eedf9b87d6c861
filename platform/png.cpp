/*
 * Converts between 32-bit frames and PNG bytes through libpng's simplified API. EncodePng unpacks
 * each pixel (alpha in the top byte, then red, green, blue) into RGBA and encodes into memory, and
 * WritePng stores those bytes in a file. DecodePng checks the header's size against the caller's
 * caps before decoding into BGRA, then packs each four bytes back into the same layout. ReadPng
 * and ReadPngMemory wrap DecodePng with the kMaxSide cap and no pixel cap, and TPngImage releases
 * libpng's state on every return path.
 */
#include "platform/png.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "common/lebytes.h"

namespace kest {

namespace {

struct TFileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Sizes we accept: a frame larger than this is no frame of ours.
constexpr int kMaxSide = 1 << 15;

// libpng's simplified image, freed however the work ends.
struct TPngImage {
  png_image img;
  // The simplified API needs a zeroed struct carrying PNG_IMAGE_VERSION before any read or write
  // begins.
  TPngImage() {
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
  }
  ~TPngImage() { png_image_free(&img); }
  TPngImage(const TPngImage&) = delete;
  TPngImage& operator=(const TPngImage&) = delete;
};

}  // namespace

bool EncodePng(const TFrameView& f, bool opaque, std::vector<uint8_t>& out, std::string* error) {
  // A stride below the width would make rows overlap; kMaxSide keeps width times height times 4
  // well within size_t.
  if (!f.pixels || f.width <= 0 || f.height <= 0 || f.width > kMaxSide || f.height > kMaxSide || f.stride < f.width) {
    SetError(error, "no frame to write");
    return false;
  }
  std::vector<uint8_t> rgba(size_t(f.width) * size_t(f.height) * 4);
  uint8_t* o = rgba.data();
  for (int y = 0; y < f.height; ++y) {
    // The stride counts pixels, not bytes: row y starts y * stride values into the buffer.
    const uint32_t* row = f.pixels + size_t(y) * size_t(f.stride);
    for (int x = 0; x < f.width; ++x) {
      // With opaque set, the top byte is ignored and every pixel is written fully opaque.
      const uint32_t p = row[x];
      *o++ = uint8_t(p >> 16);
      *o++ = uint8_t(p >> 8);
      *o++ = uint8_t(p);
      *o++ = opaque ? 0xFF : uint8_t(p >> 24);
    }
  }
  TPngImage png;
  png.img.width = png_uint_32(f.width);
  png.img.height = png_uint_32(f.height);
  png.img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t n = 0;
  // The first call, with no buffer, only reports the needed size in n; the second writes, and the
  // resize trims to the size actually used.
  if (png_image_write_to_memory(&png.img, nullptr, &n, 0, rgba.data(), 0, nullptr)) {
    out.resize(n);
    if (png_image_write_to_memory(&png.img, out.data(), &n, 0, rgba.data(), 0, nullptr)) {
      out.resize(n);
      return true;
    }
  }
  SetError(error, std::string("cannot encode the PNG picture: ") + png.img.message);
  out.clear();
  return false;
}

bool WritePng(const std::string& path, const TFrameView& f, bool opaque, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!EncodePng(f, opaque, bytes, error)) return false;
  std::unique_ptr<FILE, TFileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    SetError(error, "cannot create " + path + ": " + std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // errno is saved before fclose can change it, so a short write reports its own error and a
  // failing close reports the close's.
  const int err = errno;
  if (std::fclose(file.release()) != 0 || !ok) {
    SetError(error, "cannot write " + path + ": " + std::strerror(ok ? errno : err));
    return false;
  }
  return true;
}

TPngStatus DecodePng(const uint8_t* data, size_t size, int maxSide, int64_t maxPixels, TFrame& out, bool* hasAlpha,
                     std::string* error) {
  TPngImage png;
  png_image& img = png.img;
  // Only the header is read here; pixels come with png_image_finish_read.
  if (!data || size == 0 || !png_image_begin_read_from_memory(&img, data, size)) {
    SetError(error, data && size ? img.message : "no data");
    return TPngStatus::Damaged;
  }
  // The product is taken in 64 bits; with maxPixels 1000000 a 1001 by 1000 picture is refused
  // while each side alone passes.
  if (img.width == 0 || img.height == 0 || img.width > png_uint_32(maxSide) || img.height > png_uint_32(maxSide) ||
      int64_t(img.width) * int64_t(img.height) > maxPixels) {
    SetError(error, "unsupported picture size");
    return TPngStatus::TooLarge;
  }
  // The source format is recorded before it is overwritten with the requested output format.
  if (hasAlpha) *hasAlpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  img.format = PNG_FORMAT_BGRA;  // memory order B, G, R, A
  std::vector<uint8_t> bgra(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, bgra.data(), 0, nullptr)) {
    SetError(error, img.message);
    return TPngStatus::Damaged;
  }
  out.width = int(img.width);
  out.height = int(img.height);
  out.pixels.resize(size_t(out.width) * size_t(out.height));
  // Bytes B, G, R, A read little-endian give alpha in the top byte and blue in the lowest, the
  // layout EncodePng takes apart.
  for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = GetU32LE(&bgra[i * 4]);
  return TPngStatus::Ok;
}

bool ReadPng(const std::string& path, TFrame& out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetError(error, "cannot read " + path + ": " + std::strerror(errno));
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string why;
  if (DecodePng(bytes.data(), bytes.size(), kMaxSide, std::numeric_limits<int64_t>::max(), out, nullptr, &why) ==
      TPngStatus::Ok)
    return true;
  SetError(error, "cannot read " + path + ": " + why);
  return false;
}

// A caller's maxSide above kMaxSide is lowered to kMaxSide.
bool ReadPngMemory(const uint8_t* data, size_t size, TFrame& out, int maxSide, std::string* error) {
  std::string why;
  if (DecodePng(data, size, std::min(maxSide, kMaxSide), std::numeric_limits<int64_t>::max(), out, nullptr, &why) ==
      TPngStatus::Ok)
    return true;
  SetError(error, "cannot read the PNG picture: " + why);
  return false;
}

}  // namespace kest
