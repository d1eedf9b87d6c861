// The in-place quicksort the tables have always sorted with, over record numbers. Its
// order of equal records is part of what titles see, so it is kept exactly: the pivot is
// the record in the middle of the range, i runs up while below it, j down while above it,
// the two are swapped and both step on until they cross, then the left part is sorted and
// the loop goes on with the right part.
//
// Two guards keep it safe with comparisons that are not consistent (a float key holding
// NaN compares equal to everything): the scans never leave the range, and a range nested
// deeper than a generous limit is finished by a heap sort, so no input makes it run long.
// With a consistent comparison neither guard changes the result: the scans stop inside
// the range on their own, and ordinary data never comes near the limit. Parts are kept on
// a list of their own instead of the call stack; they are disjoint, so the order they are
// sorted in does not matter.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

namespace kest {

// The nesting a range may reach before the heap sort takes it over: four times the bit
// length of the count, plus 32 (a random order stays near three times).
inline int QuickSortDepthLimit(int32_t count) {
  int bits = 0;
  for (uint32_t n = uint32_t(count); n; n >>= 1) ++bits;
  return 4 * bits + 32;
}

namespace dbsort_detail {
template <class Cmp>
void SiftDown(int32_t* a, int32_t start, int32_t n, Cmp& cmp) {
  int32_t root = start;
  for (;;) {
    int32_t child = 2 * root + 1;
    if (child >= n) return;
    if (child + 1 < n && cmp(a[child], a[child + 1]) < 0) ++child;
    if (cmp(a[root], a[child]) >= 0) return;
    std::swap(a[root], a[child]);
    root = child;
  }
}

template <class Cmp>
void HeapSort(int32_t* a, int32_t n, Cmp& cmp) {
  for (int32_t s = n / 2 - 1; s >= 0; --s) SiftDown(a, s, n, cmp);
  for (int32_t end = n - 1; end > 0; --end) {
    std::swap(a[0], a[end]);
    SiftDown(a, 0, end, cmp);
  }
}
}  // namespace dbsort_detail

// Sorts the record numbers in `a` by cmp (negative, zero or positive, like a subtraction).
template <class Cmp>
void QuickSortRecords(std::vector<int32_t>& a, Cmp cmp, int depthLimit) {
  struct Range {
    int32_t l, r;
    int depth;
  };
  if (a.size() < 2) return;
  std::vector<Range> parts{{0, int32_t(a.size()) - 1, 0}};
  while (!parts.empty()) {
    Range part = parts.back();
    parts.pop_back();
    int32_t l = part.l;
    const int32_t r = part.r;
    int depth = part.depth;
    while (l < r) {
      if (depth > depthLimit) {
        dbsort_detail::HeapSort(a.data() + l, r - l + 1, cmp);
        break;
      }
      int32_t i = l, j = r;
      const int32_t pivot = a[size_t((l + r) / 2)];
      do {
        while (i < r && cmp(a[size_t(i)], pivot) < 0) ++i;
        while (j > l && cmp(a[size_t(j)], pivot) > 0) --j;
        if (i <= j) {
          std::swap(a[size_t(i)], a[size_t(j)]);
          ++i;
          --j;
        }
      } while (i <= j);
      if (l < j) parts.push_back({l, j, depth + 1});
      l = i;
      ++depth;
    }
  }
}

}  // namespace kest
