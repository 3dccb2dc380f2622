#pragma once

#include <cstdint>
#include <string>

#include "sequence/midi_sequence.h"

namespace tremolynx {

// Division of an exported file. One tick stands for 2.5 ms of sequence time, so a quarter note
// lasts 180 x 2.5 ms = 450 000 us: the tempo written at the start of track 0.
inline constexpr int32_t kSequenceFilePpqn = 180;
inline constexpr uint32_t kSequenceFileTempoUsPerQuarter = 450000;

// Ticks of an exported file for a sequence time: ms / 2.5 rounded to the nearest integer (a
// whole number of ms never lands on .5), computed in 64 bits because 2 x ms overflows 32.
int32_t SequenceFileTicks(uint32_t time_ms);

// Writes the items of `sequence` as a format 1 standard MIDI file of 17 tracks, creating or
// overwriting fileName. Track 0 holds the tempo, the title texts and the loop ("QXL<Param>") and
// event ("QXE<Param>") markers; tracks 1 to 16 hold the channel events of MIDI channels 0 to 15.
// An item whose MIDI channel (Data2 for a program change, Channel otherwise) is 16 or more, and
// an item of an unknown kind, is left out. The items are copied under the sequence's lock before
// anything is built, so recording may go on appending meanwhile.
//
// Raises the file stream's error when the file cannot be created or written (a partly written
// file stays), and the track storage's error when a track overflows its capacity or the title is
// too long for one meta event; nothing is written then. Runs on any thread; the host calls it on
// the user-interface thread.
void SaveToMidiFile(const MidiSequence& sequence, const std::string& title,
                    const std::string& file_name);

}  // namespace tremolynx
