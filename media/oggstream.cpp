/*
 * Registers a decoder for the stream with the library and reads its PCM format. It unregisters the
 * decoder on failure or destruction, and writing always raises.
 */
#include "media/oggstream.h"

namespace kest {

TOggStream::TOggStream(TKestMediaLib& lib, TKestStreamHandle stream, bool isOgg) : lib_(lib) {
  handle_ = lib_.kestOggStrmanAdd(stream, isOgg);
  if (!handle_ || !lib_.kestOggStrGetFormat(handle_, &format_)) {
    lib_.kestOggStrmanDel(handle_);
    throw EKestBadData(kBadSoundData);
  }
}

TOggStream::~TOggStream() { lib_.kestOggStrmanDel(handle_); }

int64_t TOggStream::Write(const void*, int64_t) { throw EStreamError("the sound decoder only reads"); }

}  // namespace kest
