// The PNG codec of the player and its tools (libpng, 8-bit RGBA): frames of 0xAARRGGBB
// pixels to and from files and memory. The picture code builds its PNG pictures on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/window.h"

namespace kest {

// Encodes the frame as 8-bit RGBA. With opaque set, alpha is written as 255 (a screen shot:
// the screen shows no alpha); otherwise the pixels' own alpha. False (with a reason in
// *error) when there is no frame or libpng fails.
bool EncodePng(const TFrameView& frame, bool opaque, std::vector<uint8_t>& out, std::string* error = nullptr);
// The same into a file. False (with a reason) when the file cannot be written.
bool WritePng(const std::string& path, const TFrameView& frame, bool opaque, std::string* error = nullptr);

enum class TPngStatus { Ok, Damaged, TooLarge };
// Decodes any PNG in memory into 0xAARRGGBB pixels. Pictures wider or higher than maxSide,
// or of more than maxPixels pixels, are refused (TooLarge) before they are decoded.
// *hasAlpha tells whether the file carries alpha (a channel or a transparency chunk).
TPngStatus DecodePng(const uint8_t* data, size_t size, int maxSide, int64_t maxPixels, TFrame& out,
                     bool* hasAlpha = nullptr, std::string* error = nullptr);

// Reads any PNG file. False (with a reason) on a damaged or unreadable file.
bool ReadPng(const std::string& path, TFrame& out, std::string* error = nullptr);
// The same from memory; pictures wider or higher than maxSide are refused before they are
// decoded.
bool ReadPngMemory(const uint8_t* data, size_t size, TFrame& out, int maxSide, std::string* error = nullptr);

}  // namespace kest
