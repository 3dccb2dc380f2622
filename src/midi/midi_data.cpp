/*
 * Holds a MIDI file in memory as header fields and a list of owned tracks, and reads or writes it
 * whole. LoadFromFile takes the file into one buffer and, depending on the name's extension,
 * parses it directly or first descends to the MIDI data inside a RIFF container; both paths end in
 * LoadFromStream, which reads the header before the tracks because the header gives their number.
 * A load that throws leaves no tracks and an inactive object. The file name outlives Clear, so
 * that activating the object can load from it.
 */
#include "midi/midi_data.h"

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
constexpr uint16_t kReadDenyWrite = TFileStream::kOpenRead | TFileStream::kShareDenyWrite;

// The stream's bytes land in value in file order; the swap makes 00 00 00 06 into 6 on a
// little-endian machine.
uint32_t ReadBigEndian32(TStream& stream) {
  uint32_t value = 0;
  stream.ReadBuffer({reinterpret_cast<uint8_t*>(&value), sizeof value});
  return SwapBytes32(value);
}

uint16_t ReadBigEndian16(TStream& stream) {
  std::array<uint8_t, 2> bytes{};
  stream.ReadBuffer(bytes);
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Puts the highest byte first: 180 in 2 bytes uses shifts 8 and 0 and appends 00 B4.
void AppendBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}

// Position of the extension's dot: the last dot after the last path delimiter.
std::string::size_type ExtensionStart(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  const auto slash = fileName.rfind('/');
  // A dot in a directory name starts no extension: in "/songs.v2/tune" the dot at 6 lies before
  // the slash at 9.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return std::string::npos;
  return dot;
}

bool IsRiffFileName(const std::string& fileName) {
  const auto dot = ExtensionStart(fileName);
  if (dot == std::string::npos) return false;
  std::string extension = fileName.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension == ".RMI" || extension == ".RIFF";
}

}  // namespace

TMidiData::TMidiData() = default;

TMidiData::~TMidiData() {
  Clear();
}

void TMidiData::SetActive(bool value) {
  if (value == FActive) return;
  if (!value) {
    Clear();
  } else if (!FFileName.empty()) {
    LoadFromFile();
  } else {
    NewFile();
  }
}

// The list keeps ownership, so the pointer is good only until the tracks are cleared.
TMidiTrackStream* TMidiData::Tracks(int32_t index) const {
  return index >= 0 && index < TrackCount() ? FTracks[static_cast<std::size_t>(index)].get()
                                            : nullptr;
}

void TMidiData::Clear() {
  FTracks.clear();
  FExtraHeader = {};
  FFormat = 1;
  FHeaderTrackCount = 0;
  FDivision = 180;
  FActive = false;
}

void TMidiData::NewFile() {
  Clear();
  FFileName.clear();
  FActive = true;
}

bool TMidiData::AddTrack(int32_t trackNumber) {
  bool addedFirst = false;
  // trackNumber does not choose a position; it only tells whether a first track must exist.
  // AddTrack(2) on an empty list adds two tracks and returns true; the inner call with 0 cannot
  // recurse again.
  if (trackNumber > 0 && FTracks.empty()) {
    AddTrack(0);
    addedFirst = true;
  }
  auto track = std::make_unique<TMidiTrackStream>(MaxTrackEvents);
  track->InitTrack();
  FTracks.push_back(std::move(track));
  // WriteHeader writes this field and not the list's size, so it must follow the list.
  FHeaderTrackCount = static_cast<uint16_t>(FTracks.size());
  return addedFirst;
}

void TMidiData::LoadFromFile() {
  Clear();
  const bool riff = IsRiffFileName(FFileName);
  std::unique_ptr<uint8_t[]> bytes;
  int64_t size = 0;
  try {
    TFileStream file(FFileName, kReadDenyWrite);
    size = file.Size();
    if (size > kMaxFileBytes)
      throw EMidiData("MIDI file too large: \"" + FFileName + "\" holds " + std::to_string(size) +
                      " bytes, the limit is " + std::to_string(kMaxFileBytes));
    // One read of the whole file; the readers below then parse it in place.
    bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(size));
    file.ReadBuffer({bytes.get(), static_cast<std::size_t>(size)});
  } catch (const EFOpenError&) {
    if (riff) throw EFOpenError(TRiffFileStream::OpenErrorText(FFileName));
    throw;
  }
  const std::span<const uint8_t> contents(bytes.get(), static_cast<std::size_t>(size));
  if (!riff) {
    TCustomMemoryStream stream(contents);
    LoadFromStream(stream);
    return;
  }
  TRiffStream stream(std::make_unique<TCustomMemoryStream>(contents));
  LoadFromRiffStream(stream);
  // Reached only after a successful load: "song.rmi" becomes "song.MID", so a later save leaves
  // the RIFF file alone.
  FFileName = FFileName.substr(0, ExtensionStart(FFileName)) + ".MID";
}

void TMidiData::SaveToFile() {
  // Written beside the file and moved over it only when complete: a track the writer refuses
  // half-way, or a full disk, leaves an existing file as it was.
  const std::string partial = FFileName + ".part";
  try {
    {
      TFileStream stream(partial, TFileStream::kCreate);
      WriteHeader(stream);
      WriteTracks(stream);
    }
    std::filesystem::rename(partial, FFileName);
  } catch (...) {
    // Selects the non-throwing overload, so that a failed removal does not replace the error being
    // rethrown.
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw;
  }
}

void TMidiData::LoadFromStream(TStream& stream) {
  Clear();
  try {
    ReadHeader(stream);
    ReadTracks(stream);
  } catch (...) {
    Clear();
    throw;
  }
  FActive = true;
}

void TMidiData::LoadFromRiffStream(TRiffStream& stream) {
  Clear();
  stream.Descend("RMID", TRiffStream::kFindRiff);
  stream.Descend("data", TRiffStream::kFindChunk);
  LoadFromStream(stream);
}

void TMidiData::ReadHeader(TStream& stream) {
  std::array<uint8_t, 4> id{};
  stream.ReadBuffer(id);
  if (id != kHeaderId) throw EMidiData("Invalid MIDI file ID");
  const auto length = static_cast<int32_t>(ReadBigEndian32(stream));
  // A length of 0x80000000 or more turned negative in the cast and is refused here too.
  if (length < 6) throw EMidiData("Invalid MIDI header size");
  FFormat = ReadBigEndian16(stream);
  FHeaderTrackCount = ReadBigEndian16(stream);
  FDivision = ReadBigEndian16(stream);
  // The length comes from the file: allocate only what the stream really holds.
  const int64_t extra = length - 6;
  if (extra > stream.Remaining()) throw EReadError("Stream read error");
  // Header bytes past the three known fields are kept for WriteHeader: a length of 10 leaves 4.
  FExtraHeader.resize(static_cast<std::size_t>(extra));
  stream.ReadBuffer(FExtraHeader);
}

void TMidiData::WriteHeader(TStream& stream) const {
  std::vector<uint8_t> header(kHeaderId.begin(), kHeaderId.end());
  header.reserve(14 + FExtraHeader.size());
  AppendBigEndian(header, static_cast<uint32_t>(6 + FExtraHeader.size()), 4);
  AppendBigEndian(header, FFormat, 2);
  AppendBigEndian(header, FHeaderTrackCount, 2);
  AppendBigEndian(header, FDivision, 2);
  header.insert(header.end(), FExtraHeader.begin(), FExtraHeader.end());
  stream.WriteBuffer(header);
}

void TMidiData::ReadTracks(TStream& stream) {
  for (uint32_t i = 0; i < FHeaderTrackCount; ++i) {
    auto track = std::make_unique<TMidiTrackStream>(MaxTrackEvents);
    track->LoadFromStream(stream);
    FTracks.push_back(std::move(track));
  }
}

void TMidiData::WriteTracks(TStream& stream) const {
  for (const auto& track : FTracks) track->SaveToStream(stream);
}

}  // namespace tremolynx
