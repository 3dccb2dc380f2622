// What one frame of a page costs the user-interface thread, against the frame's size, up to the
// largest frame the bridge takes (16 MiB): the frame's parsing and its command, as the bridge
// raises it, timed on that thread. While it runs, no other command is answered and no report
// goes out, so this is the pause a page can put into the program with one frame.
//   midiSend due now, of note-ons; midiSend due later, of one-byte messages;
//   playSequence of a sequence text; allNotesOff after a flood of noteOn commands as large as
//   the frame; loadMidiFile of a file of that size on disk.
// The counter frame_bytes is the frame's size; peak_rss_mb the process's peak resident memory so
// far (it only grows: read it for the largest size of each case).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "host/bridge/movie_frame.h"
#include "host/program/movie_commands.h"
#include "host/web_midi/web_midi.h"
#include "host/web_midi/web_midi_text.h"
#include "program_on_virtual_midi.h"
#include "sequence/midi_sequence.h"
#include "sequence/sequence_item.h"
#include "support/qt_wait.h"

namespace tremolynx {
namespace {

constexpr int64_t kMaxFrameBytes = 16 * 1024 * 1024;
// What a frame holds besides its argument text: {"fscommand":"...","args":"..."}.
constexpr int64_t kFrameRoom = 64;

QString Frame(const QString& command, const QString& args) {
  const QJsonObject frame{{QStringLiteral("fscommand"), command}, {QStringLiteral("args"), args}};
  return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

// `head` followed by as many `unit`s as fit a frame of `bytes`.
QString Filled(const QString& head, const QString& unit, int64_t bytes) {
  const int64_t room = bytes - kFrameRoom - head.size();
  return head + unit.repeated(room > 0 ? room / unit.size() : 0);
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Parses `frame` and runs its command as the bridge does, timing both on this thread.
double RunFrameSeconds(ProgramOnVirtualMidi& program, const QString& frame) {
  const auto start = std::chrono::steady_clock::now();
  const std::optional<MovieCommand> command = ParseMovieFrame(frame);
  try {
    if (command) program.program->Commands().OnMovieCommand(command->command, command->args);
  } catch (const std::exception&) {
    // Refused, as the bridge would log it: the refusal's cost is part of the measure.
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(benchmark::State& state, int64_t frame_bytes) {
  state.counters["frame_bytes"] = static_cast<double>(frame_bytes);
  state.counters["peak_rss_mb"] = PeakRssMb();
}

// Waits, untimed, until what the page sent has gone out, so that iterations do not pile up.
void Drain(ProgramOnVirtualMidi& program) {
  testing::WaitUntil([&] { return program.program->WebMidiAccess().PendingCount() == 0; }, 60000);
  program.output->Clear();
}

void BM_MidiSendNow(benchmark::State& state) {
  ProgramOnVirtualMidi program;
  program.program->Commands().OnMovieCommand(QStringLiteral("midiAccess"), QStringLiteral("0"));
  const QString frame =
      Frame(QStringLiteral("midiSend"),
            Filled(QStringLiteral("o0,0,"), QStringLiteral("903C40"), state.range(0)));
  for (auto _ : state) {
    state.SetIterationTime(RunFrameSeconds(program, frame));
    Drain(program);
  }
  Report(state, frame.size());
}

void BM_MidiSendLater(benchmark::State& state) {
  ProgramOnVirtualMidi program;
  program.program->Commands().OnMovieCommand(QStringLiteral("midiAccess"), QStringLiteral("0"));
  // An hour ahead: nothing goes out while the benchmark runs.
  const uint64_t later = ProgramTimeNow() + 3600ull * 1000 * 1000;
  const QString frame =
      Frame(QStringLiteral("midiSend"),
            Filled(QStringLiteral("o0,%1,").arg(later), QStringLiteral("F8"), state.range(0)));
  for (auto _ : state) {
    state.SetIterationTime(RunFrameSeconds(program, frame));
    program.program->Commands().OnMovieCommand(QStringLiteral("midiClear"), QStringLiteral("o0"));
  }
  Report(state, frame.size());
}

void BM_PlaySequence(benchmark::State& state) {
  ProgramOnVirtualMidi program;
  MidiSequence sequence;
  const int64_t items = (state.range(0) - kFrameRoom) / MidiSequence::kTextItemLength;
  // Far apart in time: the player sends nothing while the benchmark runs.
  for (int64_t i = 0; i < items; ++i)
    sequence.AddItem(sequence_kind::kNoteOn, static_cast<uint32_t>(3600000 + i), 0, 60, 100);
  const QString frame =
      Frame(QStringLiteral("playSequence"), QString::fromStdString(sequence.AsText()));
  for (auto _ : state) {
    state.SetIterationTime(RunFrameSeconds(program, frame));
    program.program->Commands().OnMovieCommand(QStringLiteral("stopSequence"), QString());
  }
  Report(state, frame.size());
}

void BM_AllNotesOffAfterANoteFlood(benchmark::State& state) {
  ProgramOnVirtualMidi program;
  MovieCommands& commands = program.program->Commands();
  const QString note_on = Frame(QStringLiteral("noteOn"), QStringLiteral("0,60,100"));
  const int64_t notes = state.range(0) / note_on.size();
  const QString frame = Frame(QStringLiteral("allNotesOff"), QString());
  for (auto _ : state) {
    state.PauseTiming();
    for (int64_t i = 0; i < notes; ++i)
      commands.OnMovieCommand(QStringLiteral("noteOn"), QStringLiteral("0,60,100"));
    program.output->Clear();
    state.ResumeTiming();
    state.SetIterationTime(RunFrameSeconds(program, frame));
  }
  Report(state, state.range(0));
}

void BM_LoadMidiFileFromDisk(benchmark::State& state) {
  ProgramOnVirtualMidi program;
  // One track of note-ons 0 ticks apart, filling the file.
  const int64_t events = (state.range(0) - 22) / 4;
  QByteArray track;
  track.reserve(static_cast<qsizetype>(events * 4 + 4));
  for (int64_t i = 0; i < events; ++i) track.append("\x00\x90\x3C\x40", 4);
  track.append("\x00\xFF\x2F\x00", 4);
  QByteArray file("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk", 18);
  for (int shift = 24; shift >= 0; shift -= 8)
    file.append(static_cast<char>(track.size() >> shift));
  file.append(track);
  const QString path = program.folder.filePath("flood.mid");
  QFile out(path);
  out.open(QIODevice::WriteOnly);
  out.write(file);
  out.close();
  program.program->Commands().OnMovieCommand(QStringLiteral("setDomain"),
                                             QStringLiteral("localhost"));
  const QString frame = Frame(QStringLiteral("loadMidiFile"), path);
  for (auto _ : state) state.SetIterationTime(RunFrameSeconds(program, frame));
  Report(state, file.size());
}

void Sizes(benchmark::internal::Benchmark* bench) {
  for (const int64_t bytes :
       {int64_t{64} * 1024, int64_t{1024} * 1024, int64_t{4} * 1024 * 1024, kMaxFrameBytes})
    bench->Arg(bytes);
  bench->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MidiSendNow)->Apply(Sizes);
BENCHMARK(BM_MidiSendLater)->Apply(Sizes);
BENCHMARK(BM_PlaySequence)->Apply(Sizes);
BENCHMARK(BM_AllNotesOffAfterANoteFlood)->Apply(Sizes);
BENCHMARK(BM_LoadMidiFileFromDisk)->Apply(Sizes);

}  // namespace
}  // namespace tremolynx
