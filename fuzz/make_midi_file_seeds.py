#!/usr/bin/env python3
"""Writes the seed corpus of midi_file_fuzzer: small valid standard and RIFF MIDI files."""
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "midi_file")


def header(fmt, tracks, division=96, extra=b""):
    return b"MThd" + struct.pack(">IHHH", 6 + len(extra), fmt, tracks, division) + extra


def track(events):
    return b"MTrk" + struct.pack(">I", len(events)) + events


def riff(chunk_id, data):
    return chunk_id + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


END = b"\x00\xff\x2f\x00"
conductor = track(b"\x00\xff\x03\x05Tempo" b"\x00\xff\x51\x03\x07\xa1\x20"
                  b"\x00\xff\x58\x04\x04\x02\x18\x08" b"\x83\x00\xff\x51\x03\x06\x1a\x80" + END)
melody = track(b"\x00\xc0\x05" b"\x00\x90\x3c\x64" b"\x60\x3c\x00" b"\x00\x3e\x64"
               b"\x60\x80\x3e\x40" b"\x00\xe0\x00\x40" b"\x00\xb0\x07\x64" b"\x81\x00\xa0\x3c\x10"
               b"\x00\xd0\x20" + END)
sysex = track(b"\x00\xf0\x05\x7e\x7f\x09\x01\xf7" b"\x00\xf0\x02\x43\x10"
              b"\x10\xf7\x03\x4c\x00\xf7" b"\x00\xf7\x00" b"\x00\xf7\x01\xf7" + END)
format1 = header(1, 3) + conductor + melody + sysex

seeds = {
    "format0.mid": header(0, 1, 480) + melody,
    "format1.mid": format1,
    "extra_header.mid": header(1, 1, 0xE728, b"\x01\x02\x03\x04") + sysex,
    "no_end_of_track.mid": header(1, 2) + track(b"") + track(b"\x00\x90\x3c\x64\x60\x3c\x00"),
    "song.rmi": riff(b"RIFF", b"RMID" + riff(b"LIST", b"INFOICMT\x03\x00\x00\x00ab\x00")
                     + riff(b"data", format1)),
}
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
