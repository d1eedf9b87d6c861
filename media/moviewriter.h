// A small movie writer on FFmpeg's own encoders and muxers, for the tests, the benchmarks
// and the demo: a few pictures drawn by the caller (by default flat greys that tell each
// picture's index) and a steady tone. Not part of the player.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kest {

struct TMovieSpec {
  std::string container = "mpeg";      // muxer: "mpeg", "avi", "asf", "wav" ...
  std::string videoCodec = "mpeg1video";  // "" without pictures
  std::string audioCodec = "mp2";      // "" without sound
  int width = 160, height = 120;
  int fps = 25;
  int frames = 10;
  int audioMs = -1;                    // -1: as long as the pictures
  int toneHz = 440;
  int amplitude = 12000;               // of the tone, on both channels
  // Draws picture k: width x height pixels 0xAARRGGBB, rows packed. Unset: GreyOfFrame.
  std::function<void(int k, uint32_t* pixels, int width, int height)> draw;
};

// The grey level of picture k of a default movie (ten levels far enough apart to survive
// lossy coding), and the index a decoded level stands for.
constexpr int GreyOfFrame(int k) { return 16 + 22 * (k % 10); }
constexpr int FrameOfGrey(int grey) { return grey < 16 ? 0 : (grey - 16 + 11) / 22; }

// Writes the movie to a native path. Raises EKest when an encoder or muxer fails.
void WriteMovieFile(const TMovieSpec& spec, const std::string& path);
// The movie's bytes (written through a temporary file).
std::vector<uint8_t> MakeMovie(const TMovieSpec& spec);

}  // namespace kest
