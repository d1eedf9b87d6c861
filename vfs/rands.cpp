#include "vfs/rands.h"

#include <cstddef>

namespace kest {

void TTpRandom::Prepare(int n) {
  deck_.clear();
  if (n <= 0) return;
  deck_.reserve(size_t(n));
  for (int i = 0; i < n; ++i) deck_.push_back(i);
}

int TTpRandom::Draw() {
  if (deck_.empty()) return -1;
  const uint32_t s = NextU();
  const size_t i = size_t(s % uint32_t(deck_.size()));
  const int v = deck_[i];
  deck_.erase(deck_.begin() + std::ptrdiff_t(i));
  return v;
}

std::vector<int> TTpRandom::DrawAll(int n) {
  deck_.clear();
  std::vector<int> out(size_t(n > 0 ? n : 0));
  if (n <= 0) return out;
  // A Fenwick tree over the cards still in the deck (1 each, 1-based): the card at rank r
  // is found by descending from the highest power of two.
  std::vector<int> tree(size_t(n) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    tree[size_t(i)] += 1;
    const int j = i + (i & -i);
    if (j <= n) tree[size_t(j)] += tree[size_t(i)];
  }
  int top = 1;
  while (top * 2 <= n) top *= 2;
  for (int k = 0, left = n; k < n; ++k, --left) {
    int rank = int(NextU() % uint32_t(left));
    int pos = 0;
    for (int step = top; step; step >>= 1)
      if (pos + step <= n && tree[size_t(pos + step)] <= rank) {
        pos += step;
        rank -= tree[size_t(pos)];
      }
    out[size_t(k)] = pos;  // the card at 1-based place pos + 1
    for (int i = pos + 1; i <= n; i += i & -i) tree[size_t(i)] -= 1;
  }
  return out;
}

}  // namespace kest
