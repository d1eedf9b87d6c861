// The typesetter's stored forms (the glyph stream and the settings record) and its drawing.
#include <algorithm>
#include <cstring>

#include "common/lebytes.h"
#include "common/sjis.h"
#include "script/parser.h"
#include "text/fontpixels.h"
#include "text/tpwords.h"

namespace kest {

namespace {

// "グリフの並びが壊れています" (the glyph stream is damaged)
const char* const kMsgBadStream = "\x83\x4F\x83\x8A\x83\x74\x82\xCC\x95\xC0\x82\xD1\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7";

// "グリフの並びが長すぎます" (the glyph stream is too long)
const char* const kMsgLongStream = "\x83\x4F\x83\x8A\x83\x74\x82\xCC\x95\xC0\x82\xD1\x82\xAA\x92\xB7\x82\xB7\x82\xAC\x82\xDC\x82\xB7";

// What the glyphs of one stream may take in memory, counted with the estimates below: a
// glyph of 15 bytes takes about a hundred, and a compiled expression of an older stream
// several hundred however few its bytes, so the stream's length alone does not bound them.
constexpr int64_t kGlyphBudget = int64_t(64) << 20;
// Charged once per glyph for the count read from the stream, before any glyph is read. The budget
// of 64 MiB (67,108,864) allows at most 524,288 glyphs this way.
constexpr int64_t kGlyphCost = 128;
// A compiled expression costs this plus kRecordCost for each record of its parser. For example, a
// block of 10 records spends 384 + 3,200 = 3,584 of the budget.
constexpr int64_t kExprCost = 384;
constexpr int64_t kRecordCost = 320;

// The glyph stream's reader: every read is bounded by the bytes given.
class TReader : public TByteReader {
 public:
  TReader(const uint8_t* p, size_t n) : TByteReader(p, n, kMsgBadStream) {}
};

// Writes the value as four little-endian bytes, so a negative value is stored as its
// two's-complement bit pattern.
void PutInt(std::vector<uint8_t>& o, int32_t v) { AppendU32LE(o, uint32_t(v)); }
// Writes an int32 byte length and then the raw bytes, with no terminator. For example, "ab"
// becomes 02 00 00 00 61 62, which is the form the reader's Str expects back.
void PutStr(std::vector<uint8_t>& o, const std::string& s) {
  PutInt(o, int32_t(s.size()));
  o.insert(o.end(), s.begin(), s.end());
}

}  // namespace

// Everything is first read into local records (decs) and pending glyphs (out). Only after the
// whole stream has been read do the glyphs join glyphs_ and decor_, so any throw on the way leaves
// the typesetter as it was. The glyphs are appended after the existing ones and do not replace
// them.
void TTpWord::LoadGlyphs(const uint8_t* data, size_t size) {
  TReader r(data, size);
  int32_t version = 0;
  // The optional header is "TpWord" followed by three decimal digits; "TpWord110", for example,
  // gives version 110. A non-digit throws. A stream without the header keeps version 0 and is read
  // in the oldest layout.
  if (size >= 9 && std::memcmp(data, "TpWord", 6) == 0) {
    for (int i = 6; i < 9; ++i) {
      if (data[i] < '0' || data[i] > '9') throw EKestBadData(kMsgBadStream);
      version = version * 10 + (data[i] - '0');
    }
    r.Skip(9);
  }
  // Decorations; their stored counts are not trusted (recomputed from use).
  const int32_t nd = r.Count(4 * 4 + 2 + 1 + 8);
  std::vector<TDecorate> decs(static_cast<size_t>(nd));
  for (auto& d : decs) {
    r.I32();  // reference count
    d.Color = r.I32();
    d.BorderColor = r.I32();
    // Size 0 is TDecorate's unset value. Any other size is forced into 1..kMaxFontSize, and a
    // negative size also becomes 0.
    d.Size = std::clamp(r.I32(), 0, kMaxFontSize);
    d.Style = r.Byte() & 15;
    d.NoBreak = r.Byte() ? 1 : 0;
    // From version 100 on, the border width is an int32; before that it is a byte flag, which
    // becomes width 1 or 0. An unset width (-1) stays unset; any other value is clamped, so a
    // stored 1000 becomes kMaxBorderWidth.
    if (version > 99) d.BorderWidth = r.I32();
    else d.BorderWidth = r.Byte() ? 1 : 0;
    if (d.BorderWidth != -1) d.BorderWidth = std::clamp(d.BorderWidth, 0, kMaxBorderWidth);
    d.FontName = r.Str();
    d.Ruby = r.Str();
    // Streams older than version 100 hold no shadow fields, so their records keep TDecorate's
    // unset shadow width and colour (-1).
    if (version >= 100) {
      d.ShadowWidth = r.I32();
      if (d.ShadowWidth != -1) d.ShadowWidth = std::clamp(d.ShadowWidth, 0, kMaxBorderWidth);
      d.ShadowColor = r.I32();
    }
  }
  // Glyphs refer to records by their position in this stream's table. The reference returned
  // points into decs, which is never resized after this point, so the pointers kept in Pending
  // stay valid until the glyphs join the list.
  auto decIndex = [&]() -> const TDecorate& {
    const int32_t i = r.I32();
    if (i < 0 || i >= nd) throw EKestBadData(kMsgBadStream);
    return decs[size_t(i)];
  };
  // Each glyph takes at least its kind byte, which is why Count is given 1.
  const int32_t ng = r.Count(1);
  struct Pending {
    std::unique_ptr<TWdGlyph> g;
    const TDecorate* d = nullptr;
  };
  int64_t budget = kGlyphBudget;
  auto spend = [&](int64_t cost) {
    budget -= cost;
    if (budget < 0) throw EKestBadData(kMsgLongStream);
  };
  // The whole count is charged before reserve, so an absurd count fails here instead of
  // allocating. For example, ng = 1,000,000 spends 128,000,000, which exceeds 67,108,864 and
  // throws.
  spend(kGlyphCost * int64_t(ng));
  std::vector<Pending> out;
  out.reserve(size_t(ng));
  for (int32_t k = 0; k < ng; ++k) {
    const uint8_t kind = r.Byte();
    Pending p;
    switch (kind) {
      // The order of fields is link, wait, code, then record index; SaveGlyphs writes them in the
      // same order.
      case 1: {
        auto c = std::make_unique<TWdChar>();
        c->Link = r.Str();
        c->Wait = r.I32();
        c->Code = r.U16();
        p.d = &decIndex();
        p.g = std::move(c);
        break;
      }
      case 9: {
        auto im = std::make_unique<TWdImg>();
        im->Link = r.Str();
        im->Wait = r.I32();
        im->FileName = r.Str();
        const uint8_t a = r.Byte();
        // Only 3 (CENTER) and 4 (TOP) are kept; every other byte becomes 5 (BOTTOM).
        im->VAlign = a == 3 || a == 4 ? a : 5;
        p.g = std::move(im);
        break;
      }
      case 2: case 3: case 4: case 5: case 6: case 7: case 10: {
        auto o = std::make_unique<TWdOpe>(TWdKind(kind));
        if (kind == 2) {
          const uint8_t a = r.Byte();
          // Only 2 and 3 are kept; every other byte becomes 1 (LEFT).
          o->Align = a == 2 || a == 3 ? a : 1;
        } else if (kind == 3) {
          o->Clear = r.Byte() ? 1 : 0;
        } else if (kind == 6) {
          o->Value = r.Str();
          // A leading 0x01 marks an END event. It is removed here and put back by SaveGlyphs.
          if (!o->Value.empty() && o->Value[0] == '\x01') o->End = true, o->Value.erase(0, 1);
        } else if (kind == 7 || kind == 10) {
          p.d = &decIndex();
          // Streams of version 100 and below hold no wait or link for VAR and HISTCHAR, so these
          // stay 0 and empty.
          if (version > 100) {
            o->Wait = r.I32();
            o->Link = r.Str();
          }
          if (version >= 102) {
            o->Value = r.Str();
          } else {
            // Older streams hold the expression compiled: its text when the block reads back
            // from one, else the block itself, kept to be run and written back unchanged.
            size_t used = 0;
            // The compiled block has no stored length; the parser reads as far as it needs from
            // all the remaining bytes and reports in used how many it took. ExpressionTextOf is
            // then given exactly those bytes, and Skip moves past them only after both have looked
            // at them.
            auto parser = LoadCompiledExpression(r.Here(), r.Left(), used);
            spend(kExprCost + kRecordCost * int64_t(parser->Count()));
            bool found = false;
            std::string text = ExpressionTextOf(r.Here(), used, found);
            if (found) {
              o->Value = std::move(text);
            } else {
              o->Compiled = std::move(parser);
              o->CompiledBytes.assign(r.Here(), r.Here() + used);
            }
            r.Skip(used);
          }
        }
        p.g = std::move(o);
        break;
      }
      // Only kinds 1–7, 9 and 10 are accepted. Any other byte, including the kinds that are never
      // stored (101–103), makes the whole stream fail.
      default:
        throw EKestBadData(kMsgBadStream);
    }
    out.push_back(std::move(p));
  }
  // The stream is sound: the glyphs join the list.
  for (auto& p : out) {
    // Records are acquired only now, once per glyph, so reference counts in decor_ reflect actual
    // use rather than the stored counts. Characters always carry a record; operation glyphs carry
    // one only for VAR and HISTCHAR, the only kinds that set p.d.
    if (auto* c = dynamic_cast<TWdChar*>(p.g.get())) c->Decor = decor_.Acquire(*p.d);
    if (auto* o = dynamic_cast<TWdOpe*>(p.g.get()); o && p.d) o->Decor = decor_.Acquire(*p.d);
    MeasureGlyph(*p.g);
    glyphs_.push_back(std::move(p.g));
  }
}

// When last is negative or out of range, saving runs to the last glyph, and first is raised to 0.
// Uncountable glyphs (expanded values and layout spaces) are left out, so the stream holds only
// glyphs that came from the text. The body is built before the header because the record table
// exists only after every glyph has been scanned.
std::vector<uint8_t> TTpWord::SaveGlyphs(int32_t first, int32_t last) const {
  const int32_t n = GlyphCount();
  if (last < 0 || last >= n) last = n - 1;
  first = std::max(0, first);
  std::vector<const TWdGlyph*> list;
  bool compiledOnly = false;
  for (int32_t i = first; i <= last; ++i) {
    const TWdGlyph* g = glyphs_[size_t(i)].get();
    if (!g->Countable()) continue;
    list.push_back(g);
    if ((g->Kind == TWdKind::Var || g->Kind == TWdKind::HistChar) && !static_cast<const TWdOpe*>(g)->HasText())
      compiledOnly = true;
  }
  // Version 101 holds every expression compiled; it is written only when an expression has
  // no text (then the others are compiled from theirs).
  const int32_t version = compiledOnly ? kCompiledStreamVersion : kStreamVersion;
  // The stream's own records, each with the number of its glyphs in the stream.
  std::vector<const TDecorate*> decs;
  std::vector<int32_t> uses;
  // Records are written by value: glyphs whose records have equal values share one entry, and uses
  // counts them. A glyph without a record is written as a default record, with every field unset.
  auto index = [&](const TDecorate* d) {
    static const TDecorate none;
    if (!d) d = &none;
    for (size_t i = 0; i < decs.size(); ++i)
      if (decs[i]->SameValues(*d)) return ++uses[i], int32_t(i);
    decs.push_back(d);
    uses.push_back(1);
    return int32_t(decs.size() - 1);
  };
  std::vector<uint8_t> body;
  PutInt(body, int32_t(list.size()));
  for (const TWdGlyph* g : list) {
    body.push_back(uint8_t(g->Kind));
    switch (g->Kind) {
      case TWdKind::Char: {
        auto* c = static_cast<const TWdChar*>(g);
        PutStr(body, c->Link);
        PutInt(body, c->Wait);
        // The code is written low byte first, as two bytes.
        body.push_back(uint8_t(c->Code));
        body.push_back(uint8_t(c->Code >> 8));
        PutInt(body, index(c->Decor));
        break;
      }
      case TWdKind::Img: {
        auto* im = static_cast<const TWdImg*>(g);
        PutStr(body, im->Link);
        PutInt(body, im->Wait);
        PutStr(body, im->FileName);
        body.push_back(im->VAlign);
        break;
      }
      default: {
        auto* o = static_cast<const TWdOpe*>(g);
        if (g->Kind == TWdKind::Align) body.push_back(o->Align);
        else if (g->Kind == TWdKind::Return) body.push_back(o->Clear);
        else if (g->Kind == TWdKind::Event) PutStr(body, o->End ? "\x01" + o->Value : o->Value);
        else if (g->Kind == TWdKind::Var || g->Kind == TWdKind::HistChar) {
          PutInt(body, index(o->Decor));
          PutInt(body, o->Wait);
          PutStr(body, o->Link);
          // The version is either 110 (expression text) or 101 (compiled block). For 101, an
          // expression with text is compiled now, and a kept block is written exactly as it was
          // read. Because 101 is above 100, the wait and link written just before are read back.
          if (version >= 102) {
            PutStr(body, o->Value);
          } else {
            const std::vector<uint8_t> block = o->HasText() ? CompileExpressionBytes(o->Value) : o->CompiledBytes;
            body.insert(body.end(), block.begin(), block.end());
          }
        }
      }
    }
  }
  // The version is written as three decimal digits; for example, 110 becomes '1','1','0' and 101
  // becomes '1','0','1'.
  std::vector<uint8_t> out{'T', 'p', 'W', 'o', 'r', 'd', uint8_t('0' + version / 100), uint8_t('0' + version / 10 % 10),
                           uint8_t('0' + version % 10)};
  PutInt(out, int32_t(decs.size()));
  for (size_t i = 0; i < decs.size(); ++i) {
    const TDecorate* d = decs[i];
    // The use count is written in the reference-count field; LoadGlyphs reads it and discards it.
    PutInt(out, uses[i]);
    PutInt(out, d->Color);
    PutInt(out, d->BorderColor);
    PutInt(out, d->Size);
    out.push_back(d->Style);
    out.push_back(d->NoBreak);
    // The int32 border width and both shadow fields are always written. Both written versions (101
    // and 110) are read by the reader in the forms for versions above 99 and 100.
    PutInt(out, d->BorderWidth);
    PutStr(out, d->FontName);
    PutStr(out, d->Ruby);
    PutInt(out, d->ShadowWidth);
    PutInt(out, d->ShadowColor);
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The field order here has to match LoadSettings exactly. The shadow colour is read back only for
// version 110 and later, and the two widths only for versions after 110.
void TTpWord::SaveSettings(std::vector<uint8_t>& o) const {
  PutInt(o, S.OriginX), PutInt(o, S.OriginY), PutInt(o, S.FontSize);
  PutStr(o, S.FontName);
  PutInt(o, S.TextColor), PutInt(o, S.Height), PutInt(o, S.Width), PutInt(o, S.Quality), PutInt(o, S.LineSpacing);
  o.push_back(S.Paging);
  PutInt(o, S.LinkColor), PutInt(o, S.HoverColor), PutInt(o, S.FadeTime), PutInt(o, S.BorderColor),
      PutInt(o, S.Opacity);
  o.push_back(S.Paused);
  PutInt(o, S.CaretX), PutInt(o, S.CaretY), PutInt(o, S.Speed);
  o.push_back(S.EventsOn);
  PutInt(o, S.ShadowColor), PutInt(o, S.BorderWidth), PutInt(o, S.ShadowWidth);
}

// The record is read into a copy and assigned to S only after every read has succeeded, so a short
// record throws and leaves S unchanged. Opacity keeps 0..511 because Draw treats values of 256 and
// above as additive.
size_t TTpWord::LoadSettings(const uint8_t* data, size_t size, int32_t version) {
  TReader r(data, size);
  TTpSettings s = S;
  s.OriginX = r.I32(), s.OriginY = r.I32(), s.FontSize = std::clamp(r.I32(), 1, kMaxFontSize);
  s.FontName = r.Str();
  s.TextColor = r.I32(), s.Height = r.I32(), s.Width = r.I32(), s.Quality = std::clamp(r.I32(), 0, 3);
  s.LineSpacing = r.I32();
  s.Paging = r.Byte() ? 1 : 0;
  s.LinkColor = r.I32(), s.HoverColor = r.I32(), s.FadeTime = r.I32(), s.BorderColor = r.I32();
  s.Opacity = std::clamp(r.I32(), 0, 511);
  s.Paused = r.Byte() ? 1 : 0;
  s.CaretX = r.I32(), s.CaretY = r.I32(), s.Speed = r.I32();
  s.EventsOn = r.Byte() ? 1 : 0;
  // Fields missing from older versions keep the values S had before the call, since s starts as a
  // copy of S.
  if (version >= 110) s.ShadowColor = r.I32();
  if (version > 110) {
    s.BorderWidth = std::clamp(r.I32(), 0, kMaxBorderWidth);
    s.ShadowWidth = std::clamp(r.I32(), 0, kMaxBorderWidth);
  }
  S = s;
  return r.Pos();
}

// --- drawing -----------------------------------------------------------------------------

namespace {

// An empty rectangle acts as the identity, so a changed area can start empty and grow.
TRect Union(const TRect& a, const TRect& b) {
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
               std::max(a.Bottom, b.Bottom)};
}

// The work surfaces' picture composed onto the targets at (x, y) with an alpha: the "over"
// of a straight-alpha layer, as the glyph primitives compose.
void ComposeOver(const TCustomDIBX& wc, const TCustomDIBX& wa, const TRect& part, TCustomDIBX& colour,
                 TCustomDIBX& coverage, int32_t dx, int32_t dy, int32_t alpha) {
  // This is a straight-alpha "over". The layer's coverage is scaled by alpha (k); the new coverage
  // is a + k(255−a)/255, and the colour weight f = 255k/na. With k=128 on empty coverage (a=0),
  // na=128 and f=255, so the colour replaces the old one; on full coverage (a=255), na=255 and
  // f=128, a half blend.
  const uint32_t masks[3] = {colour.RedMask(), colour.GreenMask(), colour.BlueMask()};
  const TRect clip = IntersectRect(colour.ClipArea(), coverage.ClipArea());
  for (int32_t y = part.Top; y < part.Bottom; ++y)
    for (int32_t x = part.Left; x < part.Right; ++x) {
      const int32_t tx = x + dx, ty = y + dy;
      // Pixels outside either target's clip area are passed over, so the two surfaces stay in
      // step.
      if (tx < clip.Left || ty < clip.Top || tx >= clip.Right || ty >= clip.Bottom) continue;
      const uint32_t k = wa.GetPixel(x, y) * uint32_t(alpha) / 255;
      if (k == 0) continue;
      const uint32_t a = coverage.GetPixel(tx, ty);
      const uint32_t na = a + k * (255 - a) / 255;
      const uint32_t f = na == 0 ? 255 : k * 255 / na;
      const uint32_t c = wc.GetPixel(x, y), old = colour.GetPixel(tx, ty);
      // On 32-bit surfaces, the top byte of the old pixel is kept. Each channel is blended only
      // within its own mask, and >>8 divides the weighted sum by 256.
      uint32_t v = colour.BitCount() == 32 ? old & 0xFF000000u : 0;
      for (uint32_t m : masks) v |= uint32_t((uint64_t(f) * (c & m) + uint64_t(255 - f) * (old & m)) >> 8) & m;
      colour.SetPixel(tx, ty, v);
      coverage.SetPixel(tx, ty, na);
    }
}

}  // namespace

// The work surfaces start at 1 x 1 and are resized only for glyphs that are partly faded in. Their
// depth follows the colour surface when it is 15, 16 or 32 bits, and is 32 otherwise.
TRect TTpWord::Draw(TWdPage& page, TCustomDIBX& colour, TCustomDIBX& coverage) {
  TFontPixelManager& fonts = Fonts ? *Fonts : TFontPixelManager::Instance();
  fonts.SetQuality(S.Quality);
  TRect changed;
  const TRect visible = colour.ClipArea();
  TDIBX workC(1, 1, colour.BitCount() == 15 || colour.BitCount() == 16 || colour.BitCount() == 32 ? colour.BitCount() : 32);
  TDIBX workA(1, 1, 8);

  auto drawGlyph = [&](const TFontPixel& fp, const TRect& cell, int32_t alpha, uint32_t sc, uint32_t bc, uint32_t tc,
                       bool jn, bool jp, int32_t d, int32_t b) {
    if (alpha >= 255) {
      changed = Union(changed, fonts.DrawChar(fp, colour, coverage, cell, sc, bc, tc, jn, jp, d, b));
      return;
    }
    if (alpha <= 0) return;
    // Partly faded in: drawn apart, then composed with its alpha.
    const int32_t margin = 2 * b + d + 2;
    const int32_t w = cell.Width() + fp.Image.Width() + margin + fp.LeftOffset + fp.Size;
    const int32_t h = cell.Height() + fp.Image.Height() + margin + fp.TopOffset;
    workC.SetSize(w, h, workC.BitCount());
    workA.SetSize(w, h, 8);
    workC.Clear(0);
    workA.Clear(0);
    const TRect local{0, 0, cell.Width(), cell.Height()};
    const TRect r = fonts.DrawChar(fp, workC, workA, local, sc, bc, tc, jn, jp, d, b);
    // Only the part of the drawn area inside the work surface is composed, and that part is moved
    // by the cell's corner into target coordinates for the changed area.
    const TRect part = IntersectRect(r, workA.BoundsRect());
    ComposeOver(workC, workA, part, colour, coverage, cell.Left, cell.Top, alpha);
    changed = Union(changed, TRect{part.Left + cell.Left, part.Top + cell.Top, part.Right + cell.Left,
                                   part.Bottom + cell.Top});
  };

  // These are kept as int64 so that adding origin, scroll and box coordinates in the visibility
  // tests cannot overflow int32.
  const int64_t ox = S.OriginX, oy = int64_t(S.OriginY) - page.ScrollOffset;
  for (auto& rowp : page.Rows) {
    TWdRow& row = *rowp;
    // Rows and glyphs whose ink cannot reach the visible area are skipped.
    const int64_t rowTop = oy + row.Y, reach = RowReach(row);
    // A row is skipped when even its ink reach lies wholly above or below the visible area; a row
    // 20 pixels high, for example, reaches 12 pixels beyond each edge.
    if (rowTop - reach >= visible.Bottom || rowTop + row.Height + reach <= visible.Top) continue;
    const int32_t ry = S.OriginY + row.Y - page.ScrollOffset;
    const int32_t rx = S.OriginX + row.X;
    for (size_t gi = 0; gi < row.Glyphs.size(); ++gi) {
      TWdGlyph* g = row.Glyphs[gi];
      // Glyphs without size (operations, empty values) have nothing to draw.
      if (g->Width + g->Height <= 0) continue;
      const TRect box = InkBox(row, gi);
      if (box.Left + ox >= visible.Right || box.Right + ox <= visible.Left || box.Top + oy >= visible.Bottom ||
          box.Bottom + oy <= visible.Top)
        continue;
      if (g->Kind == TWdKind::Img) {
        auto* im = static_cast<TWdImg*>(g);
        // Opacity from 256 to 511 adds the image with strength (op−256)·alpha/255; for example,
        // 384 at full alpha adds with 128. Below 256, the alpha is scaled instead: 200 at alpha
        // 128 gives 100 and a blended draw. The coverage under the image is set to 255 whatever
        // the alpha.
        if (!im->Image || im->Alpha <= 0) continue;
        const int32_t x = rx + g->X, y = ry + g->Y;
        const TRect src = im->Image->BoundsRect();
        const int32_t op = std::clamp(S.Opacity, 0, 511);
        if (op >= 256) {
          colour.DrawAdd(x, y, src, *im->Image, (op - 256) * im->Alpha / 255);
        } else {
          const int32_t a = op * im->Alpha / 255;
          if (a >= 255) colour.Draw(x, y, src, *im->Image, false);
          else if (a > 0) colour.DrawAlpha(x, y, src, *im->Image, a, false);
        }
        coverage.FillRect(IntersectRect(TRect{x, y, x + src.Right, y + src.Bottom}, coverage.ClipArea()), 255);
        changed = Union(changed, TRect{x, y, x + src.Right, y + src.Bottom});
        continue;
      }
      // Only characters, including those of expanded values, are drawn as text; every other kind
      // is skipped.
      if (g->Kind != TWdKind::Char && g->Kind != TWdKind::VarChar) continue;
      auto* c = static_cast<TWdChar*>(g);
      if (c->Alpha <= 0) continue;
      const TDecorate* d = c->Decor;
      const int32_t size = SizeOf(d), b = BorderOf(d), sh = ShadowOf(d);
      std::string face = d && !d->FontName.empty() ? d->FontName : S.FontName;
      if (face.empty()) face = kDefaultFaceName;
      uint8_t style = d ? d->Style & 15 : 0;
      // Links are always underlined. The text colour comes first from hover, then from the
      // record's colour, then from the link colour, and last from the plain text colour.
      if (!c->Link.empty()) style |= FS_UNDERLINE;
      TColorRef tc = c->Hovered ? S.HoverColor
                                : d && d->Color != -1 ? d->Color : !c->Link.empty() ? S.LinkColor : S.TextColor;
      const TColorRef bc = d && d->BorderColor != -1 ? d->BorderColor : S.BorderColor;
      const TColorRef scol = d && d->ShadowColor != -1 ? d->ShadowColor : S.ShadowColor;
      // A neighbour joins when it is a character with the same effective border width, shadow
      // width, border colour and shadow colour as this glyph. The result for the next glyph and
      // the previous glyph is passed to DrawChar as jn and jp.
      auto joins = [&](size_t k) {
        if (k >= row.Glyphs.size()) return false;
        const TWdGlyph* o = row.Glyphs[k];
        if (o->Kind != TWdKind::Char && o->Kind != TWdKind::VarChar) return false;
        const TDecorate* od = static_cast<const TWdChar*>(o)->Decor;
        return BorderOf(od) == b && ShadowOf(od) == sh &&
               (od && od->BorderColor != -1 ? od->BorderColor : S.BorderColor) == bc &&
               (od && od->ShadowColor != -1 ? od->ShadowColor : S.ShadowColor) == scol;
      };
      const bool jn = joins(gi + 1), jp = gi > 0 && joins(gi - 1);
      // A ruby band half the glyph's size (at least 1) sits at the top of the glyph's box, and the
      // character cell starts below it. For example, size 24 gives a 12-pixel band.
      const int32_t rubyH = d && !d->Ruby.empty() ? std::max(1, size / 2) : 0;
      const int32_t x0 = rx + g->X, y0 = ry + g->Y;
      const TRect cell{x0, y0 + rubyH, x0 + g->Width, y0 + g->Height};
      auto fp = fonts.GetGlyph(c->Code, face, style, size);
      drawGlyph(*fp, cell, c->Alpha, colour.MapColor(scol), colour.MapColor(bc), colour.MapColor(tc), jn, jp, sh, b);
      // Ruby over the group, drawn once at its first glyph.
      if (rubyH > 0 && !(gi > 0 && RubyOfGroupStart(row, gi))) {
        size_t end = gi;
        int32_t gw = 0;
        // The group's width is the sum of the widths of the run of characters carrying the same
        // ruby text, stopping at an image or any other glyph.
        while (end < row.Glyphs.size() && row.Glyphs[end]->Kind != TWdKind::Img) {
          const TWdGlyph* o = row.Glyphs[end];
          if ((o->Kind != TWdKind::Char && o->Kind != TWdKind::VarChar) || !static_cast<const TWdChar*>(o)->Decor ||
              static_cast<const TWdChar*>(o)->Decor->Ruby != d->Ruby)
            break;
          gw += o->Width;
          ++end;
        }
        std::vector<uint16_t> codes;
        for (size_t k = 0; k < d->Ruby.size();) {
          // The ruby text is split with CharLen: two-byte characters become code high<<8 | low,
          // and single bytes stay as they are.
          const size_t len = CharLen(d->Ruby, k);
          codes.push_back(len == 2 ? uint16_t(uint8_t(d->Ruby[k]) << 8 | uint8_t(d->Ruby[k + 1]))
                                   : uint8_t(d->Ruby[k]));
          k += len;
        }
        const int32_t rs = rubyH;
        // The group's width is shared evenly among the ruby characters, each centred in its share.
        // For example, gw=48 with 3 codes gives share 16; the second centre is at x0+24, and at
        // rs=12 a two-byte character starts at x0+18.
        const int32_t share = codes.empty() ? 0 : gw / int32_t(codes.size());
        for (size_t k = 0; k < codes.size(); ++k) {
          const int32_t centre = x0 + share * int32_t(k) + share / 2;
          const int32_t left = centre - (codes[k] < 256 ? rs / 4 : rs / 2);
          const TRect rc{left, y0, left + rs + 2 * b + sh, y0 + rs + 2 * b + sh};
          // Ruby is drawn without underline or strike-out, and is always treated as joined on both
          // sides.
          auto rp = fonts.GetGlyph(codes[k], face, uint8_t(style & ~(FS_UNDERLINE | FS_STRIKEOUT)), rs);
          drawGlyph(*rp, rc, c->Alpha, colour.MapColor(scol), colour.MapColor(bc), colour.MapColor(tc), true, true,
                    sh, b);
        }
      }
    }
  }
  return changed;
}

// The caller must ensure gi > 0, since glyph gi−1 is read. Glyph gi is treated as a character;
// Draw calls this only for characters. The answer is true when both records carry the same
// non-empty ruby.
bool TTpWord::RubyOfGroupStart(const TWdRow& row, size_t gi) const {
  // Whether the glyph before gi belongs to the same ruby group (so gi is not its start).
  const TWdGlyph* p = row.Glyphs[gi - 1];
  const TWdGlyph* c = row.Glyphs[gi];
  if ((p->Kind != TWdKind::Char && p->Kind != TWdKind::VarChar)) return false;
  const TDecorate* pd = static_cast<const TWdChar*>(p)->Decor;
  const TDecorate* cd = static_cast<const TWdChar*>(c)->Decor;
  return pd && cd && !cd->Ruby.empty() && pd->Ruby == cd->Ruby;
}

}  // namespace kest

// --- drawing onto a target -----------------------------------------------------------------

namespace kest {

// The layer surfaces are kept between calls and rebuilt only when the visible size or the depth
// changes.
TRect TTpWord::DrawTo(TWdPage& page, TCustomDIBX& target, const TRect& visible) {
  const TRect r = IntersectRect(visible, target.ClipArea());
  if (r.IsEmpty()) return TRect{};
  const int32_t bits = target.BitCount() == 15 || target.BitCount() == 16 ? target.BitCount() : 32;
  if (!layerColour_ || layerColour_->Width() != r.Width() || layerColour_->Height() != r.Height() ||
      layerColour_->BitCount() != bits) {
    layerColour_ = std::make_unique<TDIBX>(r.Width(), r.Height(), bits);
    layerCoverage_ = std::make_unique<TDIBX>(r.Width(), r.Height(), 8);
  }
  layerColour_->Clear(0);
  layerCoverage_->Clear(0);
  // The layer's (0, 0) is the visible rectangle's corner.
  struct Shift {
    TTpSettings& s;
    int32_t dx, dy;
    // The origin is moved so that Draw's coordinates land in the layer, whose (0, 0) is r's
    // corner. The destructor restores the origin even if Draw throws.
    Shift(TTpSettings& s_, int32_t x, int32_t y) : s(s_), dx(x), dy(y) { s.OriginX -= dx, s.OriginY -= dy; }
    ~Shift() { s.OriginX += dx, s.OriginY += dy; }
  } shift(S, r.Left, r.Top);
  Draw(page, *layerColour_, *layerCoverage_);
  // The layer is blended onto the target through its coverage, at the visible rectangle's corner.
  target.DrawMask(r.Left, r.Top, layerColour_->BoundsRect(), *layerColour_, *layerCoverage_);
  return r;
}

// --- the page state ------------------------------------------------------------------------

namespace {

// ReadPageState rejects any other layout version.
constexpr int32_t kPageStateVersion = 1;
// Values a sound state never leaves: waits and fade sums of a few days, positions within a
// few million pixels.
constexpr int64_t kMaxClock = int64_t(1) << 40;
// This is 16,777,216 pixels either way; SavePageState clamps positions to the same bound.
constexpr int32_t kMaxPosition = 1 << 24;

// The low 32 bits are written first; ReadPageState's int64 puts them back together as hi<<32 | lo.
void PutInt64(std::vector<uint8_t>& o, int64_t v) {
  PutInt(o, int32_t(uint32_t(uint64_t(v))));
  PutInt(o, int32_t(uint32_t(uint64_t(v) >> 32)));
}

// A page state as read, before it is applied.
struct TPageState {
  int32_t Glyphs = 0, Shown = 0;
  uint32_t Check = 0;
  uint8_t Flags = 0;
  int32_t Next = 0;
  int64_t Budget = 0, FadeAcc = 0;
  int32_t Scroll = 0, CaretX = 0, CaretY = 0, CaretHeight = 0;
  int32_t FadeOutTime = 0, FadeOutElapsed = 0;
  std::string Pending;
  struct Glyph {
    uint8_t Alpha, FadeFrom, Flags;
  };
  // There is one entry for each character or image of the page, in page order.
  std::vector<Glyph> Each;
};

// "ページの状態が壊れています" (the page state is damaged)
const char* const kMsgBadPageState =
    "\x83\x79\x81\x5B\x83\x57\x82\xCC\x8F\xF3\x91\xD4\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7";

[[noreturn]] void BadState() { throw EKestBadData(kMsgBadPageState); }

// Reads one length-prefixed state; every field is checked against the state's own bounds.
TPageState ReadPageState(TReader& outer) {
  // The outer reader skips the whole state before its fields are checked. Every failed read inside
  // is rethrown with the page-state message.
  if (outer.Left() < 4) BadState();
  const int32_t len = outer.I32();
  if (len < 0 || size_t(len) > outer.Left()) BadState();
  TReader r(outer.Here(), size_t(len));
  outer.Skip(size_t(len));
  TPageState st;
  try {
    if (r.I32() != kPageStateVersion) BadState();
    st.Glyphs = r.I32();
    st.Shown = r.I32();
    // Shown can never exceed the glyph count.
    if (st.Glyphs < 0 || st.Shown < 0 || st.Shown > st.Glyphs) BadState();
    st.Check = uint32_t(r.I32());
    st.Flags = r.Byte();
    // Only the three flags of the layout (started, completion reported, fading out) are allowed.
    if (st.Flags & ~7) BadState();
    st.Next = r.I32();
    if (st.Next < 0 || st.Next > st.Glyphs) BadState();
    auto int64 = [&] {
      const uint32_t lo = uint32_t(r.I32()), hi = uint32_t(r.I32());
      return int64_t(uint64_t(hi) << 32 | lo);
    };
    st.Budget = int64();
    st.FadeAcc = int64();
    // The budget may be negative, down to −2^40, while the fade accumulator may not.
    if (st.Budget < -kMaxClock || st.Budget > kMaxClock || st.FadeAcc < 0 || st.FadeAcc > kMaxClock) BadState();
    st.Scroll = r.I32();
    st.CaretX = r.I32(), st.CaretY = r.I32(), st.CaretHeight = r.I32();
    for (int32_t v : {st.Scroll, st.CaretX, st.CaretY, st.CaretHeight})
      if (v < -kMaxPosition || v > kMaxPosition) BadState();
    st.FadeOutTime = r.I32(), st.FadeOutElapsed = r.I32();
    if (st.FadeOutTime < 0 || st.FadeOutElapsed < 0) BadState();
    st.Pending = r.Str();
    // The count is checked against the remaining bytes before resize, at three bytes an entry, so
    // a large count cannot allocate more than the state could hold; 30 bytes left allow at most 10
    // entries.
    if (size_t(st.Shown) > r.Left() / 3) BadState();
    st.Each.resize(size_t(st.Shown));
    for (auto& g : st.Each) {
      g.Alpha = r.Byte(), g.FadeFrom = r.Byte(), g.Flags = r.Byte();
      if (g.Flags & ~3) BadState();
    }
    // Bytes left over inside the stated length also mark the state as damaged.
    if (r.Left() != 0) BadState();
  } catch (const EKestBadData&) {
    BadState();
  }
  return st;
}

uint32_t Fnv(uint32_t h, const void* p, size_t n) {
  // This is one FNV-1a round per byte: XOR the byte in, then multiply by the FNV prime.
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 16777619u;
  return h;
}

}  // namespace

uint32_t TTpWord::TextCheck(const TWdPage& page) const {
  uint32_t h = 2166136261u;
  // Each string is hashed with its length first, so "ab" followed by "c" differs from "a" followed
  // by "bc".
  auto str = [&](const std::string& s) {
    const uint32_t n = uint32_t(s.size());
    h = Fnv(h, &n, sizeof n);
    h = Fnv(h, s.data(), s.size());
  };
  for (const TWdGlyph* g : page.Glyphs) {
    const uint8_t k = uint8_t(g->Kind);
    h = Fnv(h, &k, 1);
    if (g->Kind == TWdKind::Char || g->Kind == TWdKind::VarChar) {
      const uint16_t c = static_cast<const TWdChar*>(g)->Code;
      // The code is hashed as the two bytes of the uint16 in the host's byte order.
      h = Fnv(h, &c, sizeof c);
    } else if (g->Kind == TWdKind::Img) {
      str(static_cast<const TWdImg*>(g)->FileName);
    } else if (g->Kind == TWdKind::Event) {
      str(static_cast<const TWdOpe*>(g)->Value);
    }
    if (g->IsReal()) str(static_cast<const TWdReal*>(g)->Link);
  }
  return h;
}

// The body is built apart because its length prefix comes first. The clamps keep every field
// within the ranges ReadPageState accepts, and Next is capped at the glyph count.
void TTpWord::SavePageState(const TWdPage& page, std::vector<uint8_t>& out) const {
  std::vector<uint8_t> b;
  int32_t shown = 0;
  for (const TWdGlyph* g : page.Glyphs) shown += g->IsReal() ? 1 : 0;
  PutInt(b, kPageStateVersion);
  PutInt(b, int32_t(page.Glyphs.size()));
  PutInt(b, shown);
  PutInt(b, int32_t(TextCheck(page)));
  b.push_back(uint8_t((page.Started ? 1 : 0) | (page.Completed ? 2 : 0) | (page.FadingOut ? 4 : 0)));
  PutInt(b, int32_t(std::min(page.Next, page.Glyphs.size())));
  PutInt64(b, std::clamp(page.Budget, -kMaxClock, kMaxClock));
  PutInt64(b, std::clamp<int64_t>(page.FadeAcc, 0, kMaxClock));
  for (int32_t v : {page.ScrollOffset, page.CaretX, page.CaretY, page.CaretHeight})
    PutInt(b, std::clamp(v, -kMaxPosition, kMaxPosition));
  PutInt(b, std::max(0, page.FadeOutTime));
  PutInt(b, std::max(0, page.FadeOutElapsed));
  PutStr(b, page.PendingEvents);
  for (const TWdGlyph* g : page.Glyphs) {
    if (!g->IsReal()) continue;
    auto* r = static_cast<const TWdReal*>(g);
    // A glyph counts as fading when it is in page.Fading; this is a linear search.
    const bool fading = std::find(page.Fading.begin(), page.Fading.end(), r) != page.Fading.end();
    b.push_back(uint8_t(std::clamp(r->Alpha, 0, 255)));
    b.push_back(uint8_t(std::clamp(r->FadeFrom, 0, 255)));
    b.push_back(uint8_t((r->Hovered ? 1 : 0) | (fading ? 2 : 0)));
  }
  PutInt(out, int32_t(b.size()));
  out.insert(out.end(), b.begin(), b.end());
}

namespace {
// Whether a sound state fits a page: the same glyphs, and what it says is fading has been
// revealed.
bool Fits(const TPageState& st, const TWdPage& page, uint32_t check) {
  // Beyond the count and check, every glyph flagged as fading must lie before Next, so it was
  // already revealed. The number of characters and images must equal the number of entries.
  if (size_t(st.Glyphs) != page.Glyphs.size() || st.Check != check) return false;
  size_t k = 0;
  for (size_t i = 0; i < page.Glyphs.size(); ++i) {
    if (!page.Glyphs[i]->IsReal()) continue;
    if (k >= st.Each.size()) return false;
    if ((st.Each[k].Flags & 2) && i >= size_t(st.Next)) return false;
    ++k;
  }
  if (k != st.Each.size()) return false;
  // Completion is reported only for a page that is complete.
  if (st.Flags & 2) {
    if (size_t(st.Next) != page.Glyphs.size() || !st.Pending.empty()) return false;
    for (const auto& e : st.Each)
      if (e.Flags & 2) return false;
  }
  return true;
}
}  // namespace

// ReadPageState throws before the page is touched. used is set even when the state belongs to
// another text, so a caller can move on to the next state. Fading is rebuilt in text order, and
// the whole page is marked changed for redrawing.
bool TTpWord::LoadPageState(TWdPage& page, const uint8_t* data, size_t size, size_t& used) {
  TReader outer(data, size);
  const TPageState st = ReadPageState(outer);
  used = outer.Pos();
  if (!Fits(st, page, TextCheck(page))) return false;
  page.Started = st.Flags & 1;
  page.Completed = st.Flags & 2;
  page.FadingOut = st.Flags & 4;
  page.Next = size_t(st.Next);
  page.Budget = st.Budget;
  page.FadeAcc = st.FadeAcc;
  page.ScrollOffset = st.Scroll;
  page.CaretX = st.CaretX, page.CaretY = st.CaretY, page.CaretHeight = st.CaretHeight;
  page.FadeOutTime = st.FadeOutTime, page.FadeOutElapsed = st.FadeOutElapsed;
  page.PendingEvents = st.Pending;
  page.Fading.clear();
  size_t k = 0;
  for (TWdGlyph* g : page.Glyphs) {
    if (!g->IsReal()) continue;
    auto* r = static_cast<TWdReal*>(g);
    const TPageState::Glyph& e = st.Each[k++];
    r->Alpha = e.Alpha;
    r->FadeFrom = e.FadeFrom;
    r->Hovered = e.Flags & 1;
    if (e.Flags & 2) page.Fading.push_back(r);
  }
  MarkAllChanged(page);
  return true;
}

void TTpWord::SavePageStates(const std::vector<std::unique_ptr<TWdPage>>& pages, std::vector<uint8_t>& out) const {
  PutInt(out, int32_t(pages.size()));
  for (const auto& p : pages) SavePageState(*p, out);
}

// There are two passes. The first reads and checks every state, remembering where each starts; the
// second applies them. With 3 states and 2 pages, for example, only the first 2 are offered, and
// states that belong to another text are not counted.
size_t TTpWord::LoadPageStates(std::vector<std::unique_ptr<TWdPage>>& pages, const uint8_t* data, size_t size,
                               size_t& used) {
  TReader r(data, size);
  int32_t n = 0;
  try {
    // A count that cannot be read is reported with the page-state message, like all other damage
    // here.
    n = r.Count(4);
  } catch (const EKestBadData&) {
    BadState();
  }
  // Every state is read (and checked) before any is applied.
  std::vector<size_t> starts;
  for (int32_t i = 0; i < n; ++i) {
    starts.push_back(r.Pos());
    ReadPageState(r);
  }
  used = r.Pos();
  size_t applied = 0;
  for (size_t i = 0; i < starts.size() && i < pages.size(); ++i) {
    size_t u = 0;
    // The bytes given run from this state's start to the end of all states; LoadPageState reads
    // only as far as its own length prefix says.
    if (LoadPageState(*pages[i], data + starts[i], used - starts[i], u)) ++applied;
  }
  return applied;
}

}  // namespace kest
