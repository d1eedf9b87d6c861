// Benchmarks of work done once a frame step: besides the time per round, the counter
// pct_of_15ms, the share of the 15 ms frame step one round takes.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>

namespace kest::bench {

// Runs the loop, one round per iteration, and reports the share of the frame budget.
template <class Fn>
void AgainstBudget(benchmark::State& st, Fn round) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : st) round();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (st.iterations() > 0) st.counters["pct_of_15ms"] = 100.0 * ms / double(st.iterations()) / 15.0;
}

}  // namespace kest::bench
