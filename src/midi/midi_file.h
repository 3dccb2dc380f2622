#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "midi/midi_track_stream.h"
#include "midi/riff_stream.h"
#include "platform/exception.h"
#include "platform/stream.h"

namespace tremolynx {

class MidiFileError : public Exception {
 public:
  using Exception::Exception;
};

// One MIDI file in memory: the three header words, any extra header bytes and the tracks.
// Reads a standard MIDI file or a RIFF MIDI file (".RMI", ".RIFF") and writes a standard MIDI
// file. After a failed read it holds no tracks and is not active. Not locked: the
// user-interface thread reads and replaces files, the playback timer thread reads the tracks
// of a file while it plays, and nobody changes a file then.
class MidiFile {
 public:
  // The division of a file the program makes, and of a cleared one: ticks per quarter note.
  static constexpr uint16_t kDefaultDivision = 180;

  MidiFile();
  ~MidiFile();
  MidiFile(const MidiFile&) = delete;
  MidiFile& operator=(const MidiFile&) = delete;

  const std::string& FileName() const { return file_name_; }
  // Only stores the name: an active data reads the new file after SetActive(false) and true.
  void SetFileName(const std::string& value) { file_name_ = value; }

  bool Active() const { return active_; }
  // true: LoadFromFile when FileName is set, else NewFile; false: Clear. Errors of the load
  // propagate and leave the data inactive.
  void SetActive(bool value);

  // The header's division word as ticks per quarter note; a write keeps the low 16 bits.
  int32_t PPQN() const { return division_; }
  void SetPPQN(int32_t value) { division_ = static_cast<uint16_t>(value); }
  uint16_t Format() const { return format_; }
  // How many track chunks ReadTracks reads; AddTrack keeps it equal to TrackCount.
  uint16_t HeaderTrackCount() const { return header_track_count_; }
  // Header bytes beyond the first six, written back as read.
  std::span<const uint8_t> ExtraHeader() const { return extra_header_; }

  int32_t TrackCount() const { return static_cast<int32_t>(tracks_.size()); }
  // nullptr when index is not below TrackCount.
  MidiTrackStream* Tracks(int32_t index) const;

  // No tracks, no extra header, format 1, no header tracks, the default division, inactive; FileName
  // stays.
  void Clear();
  // Clear, empty FileName, active: a file with no tracks.
  void NewFile();
  // Appends a track set up with InitTrack, first adding track 0 when trackNumber is above 0
  // and there are no tracks (the result then is true). The number chooses no position.
  bool AddTrack(int32_t track_number);

  // Largest file LoadFromFile reads: the limit of a download, so that a local path cannot make
  // the program take more memory than an address can.
  static constexpr int64_t kMaxFileBytes = 64 * 1024 * 1024;

  // Reads FileName: through the RIFF reader when its extension is ".RMI" or ".RIFF" in any
  // letter case, after which the extension becomes ".MID". The file is read whole with one read
  // and parsed in memory. Raises FileOpenError for a file that cannot be opened or is no regular
  // file (checked before it is opened, so a FIFO or device is never waited on) and MidiFileError
  // "MIDI file too large: ..." beyond kMaxFileBytes, before anything is read.
  void LoadFromFile();
  // Creates or replaces FileName with a standard MIDI file, whatever its extension. The file is
  // written as FileName + ".part" and renamed when complete, so a failure leaves it untouched.
  void SaveToFile();
  // Reads a standard MIDI file from the stream's position and makes the data active.
  void LoadFromStream(Stream& stream);
  // Reads the standard MIDI file in the "data" chunk of the stream's RMID form.
  void LoadFromRiffStream(RiffStream& stream);

  // Raise MidiFileError "Invalid MIDI file ID" and "Invalid MIDI header size".
  void ReadHeader(Stream& stream);
  void WriteHeader(Stream& stream) const;
  // HeaderTrackCount track chunks. A track that fails is freed and its error propagates; the
  // tracks read before it stay (LoadFromStream then clears them all).
  void ReadTracks(Stream& stream);
  void WriteTracks(Stream& stream) const;

 private:
  std::string file_name_;
  bool active_ = false;
  uint16_t format_ = 1;
  uint16_t header_track_count_ = 0;
  uint16_t division_ = kDefaultDivision;
  std::vector<uint8_t> extra_header_;
  std::vector<std::unique_ptr<MidiTrackStream>> tracks_;
};

}  // namespace tremolynx
