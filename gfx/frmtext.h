// The text form of motion files: a listing of the header and of every track with its
// values, one field a line, and the motion file assembled back from such a text. A listing
// assembles to the very bytes it was made from. The form is described in
// docs/motion-format.md.
#pragma once
#include <string>

#include "gfx/frms.h"

namespace kest {

// The first line of every listing.
inline constexpr const char* kMotionListingHead = "; kest motion";

// The listing of a motion file (UTF-8).
std::string DisassembleMotion(const TMotionFile& file);

// A motion file from its text form (UTF-8). Fields a track does not name keep its kind's
// defaults. Raises EKest naming the line for anything that does not read: an unknown
// word, a field the kind or the version does not store, a value out of range.
TMotionFile AssembleMotion(const std::string& text);

}  // namespace kest
