// Cost of sending one short message through a TMidiOutputPort to a device that records it,
// and proof that the send path allocates nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/midi_registry.h"
#include "platform/virtual/virtual_midi_driver.h"
#include "ports/midi_output_port.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// Count every allocation in the process; the benchmark reads the counter around the sends.
// The replacements pair malloc with free, which GCC cannot see through the operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tremolynx {
namespace {

void BM_OutEvent(benchmark::State& state) {
  auto driver = std::make_shared<platform::VirtualMidiDriver>();
  auto device = driver->AddOutput("bench");
  platform::MidiRegistry::Install({driver});
  TMidiOutputPort port;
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
    const long before = allocations.load(std::memory_order_relaxed);
    port.NoteOn(0, note, 100);
    port.NoteOff(0, note, 0);
    allocated += allocations.load(std::memory_order_relaxed) - before;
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
