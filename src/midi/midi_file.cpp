/*
 * Reads, builds and writes a standard MIDI file as one object: the header's fields, any extra
 * header bytes and the tracks, which it owns. Loading starts from an empty state each time, then
 * fills the header, then as many tracks as the header announces, and only then marks the object
 * active. Saving follows the same order into a side file that replaces the target at the end.
 * SetActive picks between loading the named file, starting a new one and dropping the content.
 */
#include "midi/midi_file.h"

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

#include "midi/event_data.h"
#include "midi/riff_file_stream.h"
#include "platform/custom_memory_stream.h"
#include "platform/file_stream.h"

namespace tremolynx {
namespace {

constexpr std::array<uint8_t, 4> kHeaderId = {'M', 'T', 'h', 'd'};
constexpr uint16_t kReadDenyWrite = FileStream::kOpenRead | FileStream::kShareDenyWrite;

uint32_t ReadBigEndian32(Stream& stream) {
  uint32_t value = 0;
  stream.ReadBuffer({reinterpret_cast<uint8_t*>(&value), sizeof value});
  return SwapBytes32(value);
}

uint16_t ReadBigEndian16(Stream& stream) {
  std::array<uint8_t, 2> bytes{};
  stream.ReadBuffer(bytes);
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

void AppendBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}

// Position of the extension's dot: the last dot after the last path delimiter.
std::string::size_type ExtensionStart(const std::string& file_name) {
  const auto dot = file_name.rfind('.');
  const auto slash = file_name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return std::string::npos;
  return dot;
}

bool IsRiffFileName(const std::string& file_name) {
  const auto dot = ExtensionStart(file_name);
  if (dot == std::string::npos) return false;
  std::string extension = file_name.substr(dot);
  // The cast matters: toupper is undefined for most negative values, which the bytes of UTF-8
  // names have where char is signed.
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension == ".RMI" || extension == ".RIFF";
}

}  // namespace

MidiFile::MidiFile() = default;

MidiFile::~MidiFile() {
  Clear();
}

void MidiFile::SetActive(bool value) {
  if (value == active_) return;
  if (!value) {
    Clear();
  } else if (!file_name_.empty()) {
    LoadFromFile();
  } else {
    NewFile();
  }
}

MidiTrackStream* MidiFile::Tracks(int32_t index) const {
  return index >= 0 && index < TrackCount() ? tracks_[static_cast<std::size_t>(index)].get()
                                            : nullptr;
}

// Resets the header to that of an empty file but leaves file_name_, which LoadFromFile still needs
// after calling this.
void MidiFile::Clear() {
  tracks_.clear();
  extra_header_ = {};
  format_ = 1;
  header_track_count_ = 0;
  division_ = kDefaultDivision;
  active_ = false;
}

void MidiFile::NewFile() {
  Clear();
  file_name_.clear();
  active_ = true;
}

bool MidiFile::AddTrack(int32_t track_number) {
  bool added_first = false;
  // Track 0 is made first when a later one is asked for in an empty file; the result tells the
  // caller that two were added, not one.
  if (track_number > 0 && tracks_.empty()) {
    AddTrack(0);
    added_first = true;
  }
  auto track = std::make_unique<MidiTrackStream>(kMaxTrackEvents);
  track->InitTrack();
  tracks_.push_back(std::move(track));
  header_track_count_ = static_cast<uint16_t>(tracks_.size());
  return added_first;
}

void MidiFile::LoadFromFile() {
  Clear();
  const bool riff = IsRiffFileName(file_name_);
  std::unique_ptr<uint8_t[]> bytes;
  int64_t size = 0;
  try {
    FileStream file(file_name_, kReadDenyWrite);
    size = file.Size();
    // Tested before the allocation, so an oversized file costs no buffer.
    if (size > kMaxFileBytes)
      throw MidiFileError("MIDI file too large: \"" + file_name_ + "\" holds " +
                          std::to_string(size) + " bytes, the limit is " +
                          std::to_string(kMaxFileBytes));
    // One read of the whole file; the readers below then parse it in place.
    bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(size));
    file.ReadBuffer({bytes.get(), static_cast<std::size_t>(size)});
  } catch (const FileOpenError&) {
    // An open failure under a RIFF name carries the RIFF reader's wording; other names keep the
    // stream's own.
    if (riff) throw FileOpenError(RiffFileStream::OpenErrorText(file_name_));
    throw;
  }
  // A view, not a copy: bytes must outlive the streams below that parse it.
  const std::span<const uint8_t> contents(bytes.get(), static_cast<std::size_t>(size));
  if (!riff) {
    CustomMemoryStream stream(contents);
    LoadFromStream(stream);
    return;
  }
  RiffStream stream(std::make_unique<CustomMemoryStream>(contents));
  LoadFromRiffStream(stream);
  file_name_ = file_name_.substr(0, ExtensionStart(file_name_)) + ".MID";
}

void MidiFile::SaveToFile() {
  // Written beside the file and moved over it only when complete: a track the writer refuses
  // half-way, or a full disk, leaves an existing file as it was.
  const std::string partial = file_name_ + ".part";
  try {
    {
      // The inner block destroys the stream before the rename, so the file takes its final name
      // with its writer gone.
      FileStream stream(partial, FileStream::kCreate);
      WriteHeader(stream);
      WriteTracks(stream);
    }
    std::filesystem::rename(partial, file_name_);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw;
  }
}

void MidiFile::LoadFromStream(Stream& stream) {
  Clear();
  try {
    ReadHeader(stream);
    ReadTracks(stream);
  } catch (...) {
    // Tracks read before the failure are dropped too, so no half-loaded file stays behind.
    Clear();
    throw;
  }
  active_ = true;
}

void MidiFile::LoadFromRiffStream(RiffStream& stream) {
  Clear();
  // The order matters: the data chunk lies inside the RMID form, and its content must start with
  // the MThd header that LoadFromStream expects.
  stream.Descend("RMID", RiffStream::kFindRiff);
  stream.Descend("data", RiffStream::kFindChunk);
  LoadFromStream(stream);
}

void MidiFile::ReadHeader(Stream& stream) {
  std::array<uint8_t, 4> id{};
  stream.ReadBuffer(id);
  if (id != kHeaderId) throw MidiFileError("Invalid MIDI file ID");
  const auto length = static_cast<int32_t>(ReadBigEndian32(stream));
  if (length < 6) throw MidiFileError("Invalid MIDI header size");
  format_ = ReadBigEndian16(stream);
  header_track_count_ = ReadBigEndian16(stream);
  division_ = ReadBigEndian16(stream);
  // The length comes from the file: allocate only what the stream really holds.
  const int64_t extra = length - 6;
  if (extra > stream.Remaining()) throw ReadError("Stream read error");
  extra_header_.resize(static_cast<std::size_t>(extra));
  stream.ReadBuffer(extra_header_);
}

void MidiFile::WriteHeader(Stream& stream) const {
  std::vector<uint8_t> header(kHeaderId.begin(), kHeaderId.end());
  // 14 is 4 id bytes, 4 length bytes and three 2-byte fields; the length written next counts only
  // what follows it, so it is 6 without extra bytes.
  header.reserve(14 + extra_header_.size());
  AppendBigEndian(header, static_cast<uint32_t>(6 + extra_header_.size()), 4);
  AppendBigEndian(header, format_, 2);
  AppendBigEndian(header, header_track_count_, 2);
  AppendBigEndian(header, division_, 2);
  header.insert(header.end(), extra_header_.begin(), extra_header_.end());
  stream.WriteBuffer(header);
}

void MidiFile::ReadTracks(Stream& stream) {
  for (uint32_t i = 0; i < header_track_count_; ++i) {
    auto track = std::make_unique<MidiTrackStream>(kMaxTrackEvents);
    track->LoadFromStream(stream);
    // Added only once fully read; a track whose load throws is freed by its unique_ptr.
    tracks_.push_back(std::move(track));
  }
}

void MidiFile::WriteTracks(Stream& stream) const {
  for (const auto& track : tracks_) track->SaveToStream(stream);
}

}  // namespace tremolynx
