#pragma once

// Byte-level helpers for the MIDI file tests: fixtures are built byte by byte in the tests,
// files live in a temporary folder of their own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "midi/midi_file.h"
#include "midi/midi_track_stream.h"
#include "midi/virtual_memory_stream.h"

namespace tremolynx::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes BigEndian32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

inline Bytes LittleEndian32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// "MThd", length 6, format, track count, division.
inline Bytes Header(uint16_t format, uint16_t tracks, uint16_t division = 180) {
  return Cat({Text("MThd"),
              BigEndian32(6),
              {static_cast<uint8_t>(format >> 8), static_cast<uint8_t>(format),
               static_cast<uint8_t>(tracks >> 8), static_cast<uint8_t>(tracks),
               static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)}});
}

// "MTrk", the length of events, the events.
inline Bytes Track(const Bytes& events) {
  return Cat({Text("MTrk"), BigEndian32(static_cast<uint32_t>(events.size())), events});
}

// A RIFF chunk: ID, little-endian size, data, and the pad byte after odd data.
inline Bytes RiffChunk(std::string_view id, const Bytes& data) {
  Bytes out = Cat({Text(id), LittleEndian32(static_cast<uint32_t>(data.size())), data});
  if (data.size() % 2 != 0) out.push_back(0);
  return out;
}

// Everything written to the stream so far.
inline Bytes Written(VirtualMemoryStream& stream) {
  return Bytes(stream.Memory(), stream.Memory() + stream.Position());
}

inline Bytes Saved(const MidiFile& data) {
  VirtualMemoryStream stream(1 << 24, 0);
  data.WriteHeader(stream);
  data.WriteTracks(stream);
  return Written(stream);
}

inline Bytes Saved(const MidiTrackStream& track) {
  VirtualMemoryStream stream(1 << 24, 0);
  track.SaveToStream(stream);
  return Written(stream);
}

// The data block of a stored sysex or meta event.
inline Bytes Block(const TrackEvent& event) {
  return Bytes(event.event.data_block, event.event.data_block + event.data_length);
}

// A folder of its own for each test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tremolynx.XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::filesystem::path file = path / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }
  static Bytes Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path path;
};

}  // namespace tremolynx::test
