// Cost of sending one short message through a MidiOutputPort to a device that records it,
// and proof that the send path allocates nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "allocation_counter.h"
#include "platform/midi_registry.h"
#include "platform/virtual/virtual_midi_driver.h"
#include "ports/midi_output_port.h"

namespace tremolynx {
namespace {

void BM_OutEvent(benchmark::State& state) {
  auto driver = std::make_shared<platform::VirtualMidiDriver>();
  auto device = driver->AddOutput("bench");
  platform::MidiRegistry::Install({driver});
  MidiOutputPort port;
  port.SetSysexLatency(0);
  port.SetActive(true);

  long sent = 0;
  long allocated = 0;
  uint8_t note = 0;
  for (auto _ : state) {
    // The device records 64 Ki messages without growing; clearing keeps that room.
    if (device->MessageCount() >= (1 << 16) - 2) {
      state.PauseTiming();
      device->Clear();
      state.ResumeTiming();
    }
    const long before = bench::AllocationCount();
    port.NoteOn(0, note, 100);
    port.NoteOff(0, note, 0);
    allocated += bench::AllocationCount() - before;
    note = static_cast<uint8_t>((note + 1) & 0x7F);
    sent += 2;
  }
  state.SetItemsProcessed(sent);
  state.counters["allocations_per_message"] =
      benchmark::Counter(static_cast<double>(allocated) / static_cast<double>(sent));
  state.counters["ns_per_message"] = benchmark::Counter(
      static_cast<double>(sent), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  port.SetActive(false);
  platform::MidiRegistry::Install({});
}
BENCHMARK(BM_OutEvent);

}  // namespace
}  // namespace tremolynx

BENCHMARK_MAIN();
