// Latency of the command path: from a movie's noteOn frame leaving the client to the MIDI message
// reaching the output device, through the real bridge, the dispatcher and the output port, with
// a virtual device at the end. Reports the median and the 99th percentile over 10 000 notes.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <chrono>
#include <utility>
#include <vector>

#include "host/bridge/movie_bridge.h"
#include "host/devices/midi_components.h"
#include "host/program/program.h"
#include "latency_counters.h"
#include "platform/midi_registry.h"
#include "platform/virtual/virtual_midi_driver.h"
#include "ports/midi_output_port.h"
#include "support/movie_client.h"
#include "support/qt_wait.h"
#include "support/test_files.h"

namespace tremolynx {
namespace {

void BM_NoteOnFrameToDevice(benchmark::State& state) {
  auto driver = std::make_shared<platform::VirtualMidiDriver>();
  auto device = driver->AddOutput("bench");
  platform::MidiRegistry::Install({driver});
  QTemporaryDir folder;
  testing::WriteFile(folder.filePath("flash.swf"), "<html></html>");
  Program::Options options;
  options.executable_path = folder.filePath("tremolynx");
  options.terminate = [] {};
  Program program(options);
  testing::MovieClient client(program.Bridge().Port());

  std::vector<double> latencies_us;
  latencies_us.reserve(static_cast<size_t>(state.max_iterations));
  uint8_t note = 0;
  for (auto _ : state) {
    const size_t before = device->MessageCount();
    if (before > 60000) device->Clear();
    const size_t expected = device->MessageCount() + 1;
    const auto sent = std::chrono::steady_clock::now();
    client.Send("noteOn", QStringLiteral("0,%1,100").arg(note));
    testing::WaitUntil([&] { return device->MessageCount() >= expected; });
    const auto arrived = device->Messages().back().time;
    const double us = std::chrono::duration<double, std::micro>(arrived - sent).count();
    latencies_us.push_back(us);
    state.SetIterationTime(us / 1e6);
    note = static_cast<uint8_t>((note + 1) & 0x7F);
  }
  SetLatencyCounters(state, std::move(latencies_us));
  program.Components().OutputPort().SetSysexLatency(0);
  platform::MidiRegistry::Install({});
}
BENCHMARK(BM_NoteOnFrameToDevice)
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tremolynx
