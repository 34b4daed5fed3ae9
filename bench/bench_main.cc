// The benchmarks' entry: in a UTF-8 locale, as a user's terminal usually is,
// since the key decoder asks the locale what each character is.
#include <benchmark/benchmark.h>

#include <clocale>

int main(int argc, char** argv) {
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
