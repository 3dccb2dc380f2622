// The exchange text of a long recording both ways: 700 000 items, about 16 MB of text, the most
// one movie frame carries. Reports items per second and text bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "sequence/midi_sequence.h"

namespace tremolynx {
namespace {

constexpr int kItems = 700000;

// A recording of varied items, so that every digit position changes.
std::shared_ptr<MidiSequence> BuildSequence() {
  auto sequence = std::make_shared<MidiSequence>();
  for (int i = 0; i < kItems; ++i) {
    SequenceItem item;
    item.kind = static_cast<uint8_t>(i % 9);
    item.time = static_cast<uint32_t>(i) * 37u;
    item.channel = static_cast<uint16_t>(i % 16);
    item.data1 = static_cast<uint16_t>((i * 7) % 128);
    item.data2 = static_cast<uint16_t>((i * 13) % 128);
    item.param = static_cast<uint32_t>(i) * 2654435761u;
    sequence->Append(item);
  }
  return sequence;
}

void SetCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(state.iterations() * kItems *
                          static_cast<int64_t>(MidiSequence::kTextItemLength));
}

void BM_AsText(benchmark::State& state) {
  const auto sequence = BuildSequence();
  for (auto _ : state) benchmark::DoNotOptimize(sequence->AsText());
  SetCounters(state);
}
BENCHMARK(BM_AsText)->Unit(benchmark::kMillisecond);

void BM_CreateFromText(benchmark::State& state) {
  const std::string text = BuildSequence()->AsText();
  for (auto _ : state) benchmark::DoNotOptimize(MidiSequence::CreateFromText(text));
  SetCounters(state);
}
BENCHMARK(BM_CreateFromText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tremolynx

BENCHMARK_MAIN();
