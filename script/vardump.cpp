/*
 * Builds a text dump of a collection's user variables, one line per value: the name, a tab, the
 * stored kind, a tab, and the value, with arrays written one line per element under their
 * subscripts. DumpVariables filters and sorts the items, ElementText renders each element in its
 * stored kind, Subscripts turns a flat index into per-dimension subscripts, and Escaped makes
 * every name and value printable as UTF-8.
 */
#include "script/vardump.h"

#include <algorithm>
#include <vector>

#include "common/sjis.h"

namespace kest {

namespace {

// CP932 text as escaped UTF-8 (see the header).
std::string Escaped(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto hex = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  // Backslash, tab, newline, return and other control bytes become escapes and printable ASCII is
  // copied; e.g. byte 0x07 becomes \x07.
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7F) hex(c);
    else if (c < 0x80) out += char(c);
    else {
      const size_t n = CharLen(s, i);
      const std::string ch = s.substr(i, n);
      const std::string u = Cp932ToUtf8(ch);
      // A multibyte character is kept only when its UTF-8 converts back to the same bytes and
      // contains none of the searched sequence; otherwise each of its bytes is hex-escaped.
      if (Utf8ToCp932(u) == ch && u.find("\xEF\xBF\xBD") == std::string::npos) {
        out += u;
      } else {
        for (size_t k = 0; k < n; ++k) hex(static_cast<unsigned char>(s[i + k]));
      }
      i += n;
      continue;
    }
    ++i;
  }
  return out;
}

std::string ElementText(const TCustomParam& v, int32_t kind, int32_t i) {
  switch (kind) {
    case PT_INT: return IntToText(v.GetIntAt(i));
    case PT_FLOAT: return FloatToText(v.GetFloatAt(i));
    case PT_BOOL: return BoolToText(v.GetBoolAt(i));
    default: return v.GetStrAt(i);
  }
}

// The subscripts of flat element i of an array of these dimensions ("2" or "1,0").
std::string Subscripts(const std::vector<int32_t>& dims, int32_t i) {
  std::vector<int32_t> sub(dims.size());
  for (size_t d = dims.size(); d-- > 0;) {
    // The last dimension varies fastest: for dims {2,3} and i 5, sub[1] = 5 % 3 = 2, i becomes 1,
    // sub[0] = 1, giving "1,2".
    sub[d] = i % dims[d];
    i /= dims[d];
  }
  std::string out;
  for (size_t d = 0; d < sub.size(); ++d) out += (d ? "," : "") + IntToText(sub[d]);
  return out;
}

}  // namespace

std::string DumpVariables(const TParamCollection& vars) {
  std::vector<const TParamCollectionItem*> items;
  for (int i = 0; i < vars.Count(); ++i) {
    const TParamCollectionItem* item = vars.Item(i);
    const std::string& n = item->Name();
    // Leaves out system variables, empty names, names starting with byte 0x01 and names starting
    // with four underscores.
    if (item->IsSystem() || n.empty() || n[0] == '\x01' || n.compare(0, 4, "____") == 0) continue;
    items.push_back(item);
  }
  // Case-insensitive order first, with byte order breaking ties, so names differing only in case
  // still sort in a fixed order.
  std::stable_sort(items.begin(), items.end(), [](const TParamCollectionItem* a, const TParamCollectionItem* b) {
    const int c = CompareText(a->Name(), b->Name());
    return c != 0 ? c < 0 : a->Name() < b->Name();
  });
  std::string out;
  for (const TParamCollectionItem* item : items) {
    const TCustomParam& v = *item->Value();
    const std::string name = Escaped(item->Name());
    const int32_t kind = StoredKind(v);
    // A reference gets kind 0 and the referenced item's name, with the element index appended only
    // when non-zero; an unbound reference leaves the value text empty.
    if (kind == PT_NONE) {
      std::string target;
      if (const TParamVar* ref = v.AsVar()) {
        if (const TParamCollectionItem* t = ref->Target()) {
          target = Escaped(t->Name());
          if (ref->ElementIndex() != 0) target += "[" + IntToText(ref->ElementIndex()) + "]";
        }
      }
      out += name + "\t0\t" + target + "\n";
      continue;
    }
    const std::vector<int32_t> dims = v.DimList();
    const std::string k = "\t" + IntToText(kind) + "\t";
    // An empty dimension list is written as one scalar line from element 0, without subscripts.
    if (dims.empty()) {
      out += name + k + Escaped(ElementText(v, kind, 0)) + "\n";
      continue;
    }
    const int32_t count = v.GetCount();
    for (int32_t i = 0; i < count; ++i)
      out += name + "[" + Subscripts(dims, i) + "]" + k + Escaped(ElementText(v, kind, i)) + "\n";
  }
  return out;
}

}  // namespace kest
