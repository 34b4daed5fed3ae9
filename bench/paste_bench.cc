// A paste at the prompt: every byte goes through the key decoder and the line
// editor, which keeps the first 512 characters and drops the rest. The cost
// must grow linearly with the paste, whatever its size.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "console/core/echo.h"
#include "console/core/keys.h"
#include "console/core/line_editor.h"

namespace {

using truly::console::Echo;
using truly::console::Key;
using truly::console::KeyBindings;
using truly::console::KeyDecoder;
using truly::console::LineEditor;

// Text as people paste it: words, digits, some UTF-8, and line ends left out
// so that the whole paste is one line.
std::string paste(std::size_t size) {
  const std::string piece = "42 words and numbers, caf\xc3\xa9 \xe4\xb8\xad ";
  std::string text;
  while (text.size() < size) text += piece;
  text.resize(size);
  return text;
}

void BM_Paste(benchmark::State& state) {
  const std::string text = paste(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    KeyDecoder decoder{KeyBindings{}};
    LineEditor editor("What do you want the max number to be?  ");
    Echo echo;
    for (const char byte : text) {
      const Key key = decoder.feed(static_cast<unsigned char>(byte));
      if (key.kind == Key::kNone) continue;
      echo.clear();
      editor.apply(key, echo, 80);
      benchmark::DoNotOptimize(echo);
    }
    if (editor.chars() != LineEditor::kMaxChars) state.SkipWithError("cap");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Paste)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 20)
    ->Complexity(benchmark::oN);

}  // namespace
