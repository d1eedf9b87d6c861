#pragma once
// The objects of a game save as players of older versions wrote them: the scene size, the
// two screens and plain boxes on the first screen, in the form the owner list reads for
// that version. The other parts of an old save come from the components' own writers,
// which take a version.
#include <cstdint>
#include <string>
#include <vector>

#include "objects/litems_vocab.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest::test {

struct TOldBox {
  std::string name;
  int32_t left = 0, top = 0, width = 0, height = 0;
  int32_t color = 0;
  int32_t priority = 0;
};

// An object's fields (name, priority, offset from 104, tag from 120) and a control's
// (place, size, motion from 130, clip from 104, colour, handlers: the second mouse
// handler from 102, the key handlers from 118), then its children.
inline void WriteOldControl(TStream& s, int32_t version, const std::string& name, int32_t priority, int32_t left,
                            int32_t top, int32_t width, int32_t height, int32_t color, int32_t children) {
  WriteString(s, name);
  WriteInt(s, priority);
  if (version > 103) WriteInt(s, 0);
  if (version >= 120) WriteString(s, std::string());
  for (int32_t v : {left, top, width, height, 0, 0}) WriteInt(s, v);
  WriteBool(s, false);
  if (version >= 130)
    for (int i = 0; i < 4; ++i) WriteInt(s, 0);
  if (version > 103) {
    for (int32_t v : {0, 0, width, height}) WriteInt(s, v);
    WriteBool(s, false);
  }
  WriteBool(s, true);  // visible
  WriteInt(s, color);
  for (int32_t v : {0, 0, 1, 1}) WriteInt(s, v);
  WriteByte(s, 0);
  WriteString(s, std::string());  // cursor
  const int handlers = version > 101 ? 9 : 8;
  for (int i = 0; i < handlers; ++i) WriteString(s, std::string());
  if (version > 117) {
    WriteBool(s, false);
    for (int i = 0; i < 5; ++i) WriteString(s, std::string());
  }
  WriteInt(s, children);
}

// A box after its control fields: border, alpha, then from 104 its motion fields, from 140
// its trail.
inline void WriteOldBoxTail(TStream& s, int32_t version) {
  WriteInt(s, 0);    // border width
  WriteInt(s, 0);    // border colour
  WriteInt(s, 255);  // alpha
  if (version > 103) {
    WriteString(s, std::string());
    WriteString(s, std::string());
    WriteBool(s, false);
    WriteBool(s, false);
    WriteString(s, std::string());
    WriteBool(s, false);
    WriteBool(s, false);
  }
  if (version > 139) {
    WriteInt(s, 0);
    WriteInt(s, 0);
  }
}

// The owner list: size, active screen 0, the screens (the boxes on the first), no
// components, an empty event queue, and from 119 no focused control.
inline void WriteOldScene(TStream& s, int32_t version, int32_t width, int32_t height,
                          const std::vector<TOldBox>& boxes) {
  WriteInt(s, width);
  WriteInt(s, height);
  WriteInt(s, 0);
  WriteOldControl(s, version, "BASE0", 0, 0, 0, width, height, 0, int32_t(boxes.size()));
  for (const TOldBox& b : boxes) {
    WriteByte(s, uint8_t(LT_BOX));
    WriteOldControl(s, version, b.name, b.priority, b.left, b.top, b.width, b.height, b.color, 0);
    WriteOldBoxTail(s, version);
  }
  WriteOldControl(s, version, "BASE1", 0, 0, 0, width, height, 0, 0);
  WriteInt(s, 0);  // components
  WriteInt(s, 0);  // event queue
  if (version > 118) WriteString(s, std::string());
}

}  // namespace kest::test
