/*
 * Implements the text box editing model over a byte string. Positions the caret, anchor or an edit
 * reach are first snapped to a character start, found by scanning from offset 0 with UnitLen, so a
 * double-byte character, or in a memo a CR LF pair, is never split. SetText and Insert cut what
 * passes kMaxBytes at a character start, and Fit cleans pasted text before Insert splices it over
 * the selection. Each edit leaves caret and anchor equal at the end of the change.
 */
#include "objects/textbox.h"

#include <algorithm>

#include "common/sjis.h"

namespace kest {

namespace {

// The length of the character at i: a line break CR LF is one in a memo.
size_t UnitLen(std::string_view s, size_t i, bool multiLine) {
  // A CR LF pair is one unit only in a memo; in an edit box each of its bytes goes to CharLen on
  // its own.
  if (multiLine && s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') return 2;
  return CharLen(s, i);
}

}  // namespace

void TTextBoxModel::SetText(std::string_view text) {
  // Whole characters are kept until the next would cross kMaxBytes: a double-byte character
  // starting at 65533 would end at 65535, so the text stops at 65533.
  if (text.size() > kMaxBytes) {
    size_t end = 0;
    while (end < text.size()) {
      const size_t n = UnitLen(text, end, multiLine_);
      if (end + n > kMaxBytes) break;
      end += n;
    }
    text = text.substr(0, end);
  }
  text_.assign(text);
  // Old positions may not be character starts in the new text, so both return to 0.
  caret_ = anchor_ = 0;
}

size_t TTextBoxModel::Snap(size_t pos) const {
  // Scans from 0 and returns the start of the character spanning pos: a pair at 2..3 and pos 3
  // gives 2.
  if (pos >= text_.size()) return text_.size();
  size_t i = 0;
  while (i < text_.size()) {
    const size_t n = UnitLen(text_, i, multiLine_);
    if (i + n > pos) return i;
    i += n;
  }
  return text_.size();
}

size_t TTextBoxModel::Prev(size_t pos) const {
  pos = Snap(pos);
  // Remembers the last start before pos; at pos 0 the loop never runs and 0 comes back.
  size_t i = 0, last = 0;
  while (i < pos) {
    last = i;
    i += UnitLen(text_, i, multiLine_);
  }
  return last;
}

size_t TTextBoxModel::Next(size_t pos) const {
  pos = Snap(pos);
  // At the end Next stays at the end, so Delete there erases nothing.
  return pos >= text_.size() ? text_.size() : pos + UnitLen(text_, pos, multiLine_);
}

size_t TTextBoxModel::LineStart(size_t pos) const {
  pos = Snap(pos);
  // An edit box has one line, from 0 to the end.
  if (!multiLine_) return 0;
  while (pos > 0) {
    const size_t p = Prev(pos);
    // The line starts right after a break; a memo's CR LF is one unit whose start is the CR.
    if (text_[p] == '\r' || text_[p] == '\n') break;
    pos = p;
  }
  return pos;
}

size_t TTextBoxModel::LineEnd(size_t pos) const {
  pos = Snap(pos);
  if (!multiLine_) return text_.size();
  while (pos < text_.size() && text_[pos] != '\r' && text_[pos] != '\n') pos = Next(pos);
  return pos;
}

void TTextBoxModel::MoveTo(size_t pos, bool extend) {
  caret_ = Snap(pos);
  if (!extend) anchor_ = caret_;
}

void TTextBoxModel::Select(size_t anchor, size_t caret) {
  anchor_ = Snap(anchor);
  caret_ = Snap(caret);
}

std::string TTextBoxModel::Fit(std::string_view s) const {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r' || c == '\n') {
      // An edit keeps only the text before the first break.
      if (!multiLine_) break;
      out += "\r\n";
      // A CR LF pair, a lone CR and a lone LF each become one CR LF.
      i += (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (IsLeadByte(c)) {
      // A pair needs a partner that is no control character.
      if (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x40) out.append(s.substr(i, 2));
      // Both bytes are consumed whether the pair is kept or not; a lead byte at the very end steps
      // past it, ending the loop.
      i += 2;
      continue;
    }
    // Other bytes below 0x20 and DEL are dropped.
    if (c >= 0x20 && c != 0x7F) out += char(c);
    ++i;
  }
  return out;
}

bool TTextBoxModel::Insert(std::string_view s) {
  std::string add = Fit(s);
  const size_t from = SelStart(), to = SelEnd();
  // Room is kMaxBytes minus the text that survives the replacement: 65000 bytes with 100 selected
  // leave 634. The min keeps the subtraction from wrapping.
  const size_t room = kMaxBytes - std::min(kMaxBytes, text_.size() - (to - from));
  if (add.size() > room) {
    size_t end = 0;
    while (end < add.size()) {
      const size_t n = UnitLen(add, end, multiLine_);
      if (end + n > room) break;
      end += n;
    }
    add.resize(end);
  }
  // An empty insert over a selection still deletes it.
  if (add.empty() && from == to) return false;
  text_.replace(from, to - from, add);
  caret_ = anchor_ = from + add.size();
  return true;
}

bool TTextBoxModel::DeleteSelection() {
  if (!HasSelection()) return false;
  const size_t from = SelStart();
  text_.erase(from, SelEnd() - from);
  caret_ = anchor_ = from;
  return true;
}

bool TTextBoxModel::Backspace() {
  if (DeleteSelection()) return true;
  if (caret_ == 0) return false;
  // Prev steps over a whole double-byte character or, in a memo, a CR LF pair.
  const size_t p = Prev(caret_);
  text_.erase(p, caret_ - p);
  caret_ = anchor_ = p;
  return true;
}

bool TTextBoxModel::Delete() {
  if (DeleteSelection()) return true;
  if (caret_ >= text_.size()) return false;
  // The caret stays put and the anchor joins it.
  text_.erase(caret_, Next(caret_) - caret_);
  anchor_ = caret_;
  return true;
}

}  // namespace kest
