// The generator's costs. Beside generate() runs the least that any
// straightforward implementation must do: advance the source's state 1000
// times, a serial chain of multiply-adds, so the ratio between the two is
// read from one run.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "generation/generate.h"
#include "generation/random.h"

namespace {

void BM_Rand(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(truly::generation::rand());
}
BENCHMARK(BM_Rand);

void BM_Random(benchmark::State& state) {
  const auto bound = static_cast<std::int16_t>(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(truly::generation::random(bound));
}
BENCHMARK(BM_Random)->Arg(100)->Arg(-32768);

void BM_Generate(benchmark::State& state) {
  const auto max = static_cast<std::int16_t>(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(truly::generation::generate(max, 0));
}
BENCHMARK(BM_Generate)->Arg(100);

// Only the 1000 steps of the state, kept in a register.
void BM_BareStateLoop(benchmark::State& state) {
  for (auto _ : state) {
    std::uint32_t value = truly::generation::source_state;
    benchmark::DoNotOptimize(value);
    for (int step = 0; step < 1000; ++step) {
      value = value * truly::generation::kMultiplier +
              truly::generation::kIncrement;
    }
    benchmark::DoNotOptimize(value);
    truly::generation::source_state = value;
  }
}
BENCHMARK(BM_BareStateLoop);

}  // namespace
