#pragma once

// The names and numbers of the movie protocol, which pages and sites already speak: they never
// change. docs/protocol.md says what each one means, who may send a command and when a variable
// is set.

namespace tremolynx::protocol {

// Commands, as the movie names them (letter case counts).
inline constexpr char kSetDomain[] = "setDomain";
inline constexpr char kRequestAccess[] = "requestAccess";
inline constexpr char kQuit[] = "Quit";
inline constexpr char kShowDebug[] = "showDebug";
inline constexpr char kPlaySequence[] = "playSequence";
inline constexpr char kRecordSequence[] = "recordSequence";
inline constexpr char kStopRecordSequence[] = "stopRecordSequence";
inline constexpr char kSaveSequence[] = "saveSequence";
inline constexpr char kStopSequence[] = "stopSequence";
inline constexpr char kAlert[] = "alert";
inline constexpr char kSetBaseUrl[] = "setBaseURL";
inline constexpr char kAllNotesOff[] = "allNotesOff";
inline constexpr char kNoteOn[] = "noteOn";
inline constexpr char kNoteOff[] = "noteOff";
inline constexpr char kChangePatch[] = "changePatch";
inline constexpr char kChangeController[] = "changeController";
inline constexpr char kChangePitchShift[] = "changePitchShift";
inline constexpr char kNote[] = "note";
inline constexpr char kLoadMidiFile[] = "loadMidiFile";
inline constexpr char kLoadAndPlayMidiFile[] = "loadAndPlayMidiFile";
inline constexpr char kPlayMidiFile[] = "playMidiFile";
inline constexpr char kPauseMidiFile[] = "pauseMidiFile";
inline constexpr char kSeekMidiFile[] = "seekMidiFile";
inline constexpr char kStopMidiFile[] = "stopMidiFile";
inline constexpr char kStartDirectMidiInput[] = "startDirectMidiInput";
inline constexpr char kStopDirectMidiInput[] = "stopDirectMidiInput";
inline constexpr char kDirectMidiInputLoopBack[] = "directMidiInputLoopBack";
inline constexpr char kAbout[] = "about";
inline constexpr char kConfig[] = "config";
inline constexpr char kUpdate[] = "update";
// Web MIDI.
inline constexpr char kMidiAccess[] = "midiAccess";
inline constexpr char kMidiClock[] = "midiClock";
inline constexpr char kMidiSend[] = "midiSend";
inline constexpr char kMidiClear[] = "midiClear";
inline constexpr char kMidiOpenInput[] = "midiOpenInput";
inline constexpr char kMidiCloseInput[] = "midiCloseInput";

// Variables the program sets in the movie.
inline constexpr char kVersion[] = "version";
inline constexpr char kAccess[] = "access";
inline constexpr char kLoaded[] = "loaded";
inline constexpr char kPosition[] = "position";
inline constexpr char kDuration[] = "duration";
inline constexpr char kStatus[] = "status";
inline constexpr char kSender[] = "sender";
inline constexpr char kMidiInputEventChannel[] = "midiInputEventChannel";
inline constexpr char kMidiInputEventType[] = "midiInputEventType";
inline constexpr char kMidiInputEventData1[] = "midiInputEventData1";
inline constexpr char kMidiInputEventData2[] = "midiInputEventData2";
inline constexpr char kMidiInputEventSent[] = "midiInputEventSent";
inline constexpr char kControllerChangedValue[] = "controllerChangedValue";
inline constexpr char kControllerChangedChannel[] = "controllerChangedChannel";
inline constexpr char kControllerChanged[] = "controllerChanged";
inline constexpr char kPitchBendChannel[] = "pitchBendChannel";
inline constexpr char kPitchBendChanged[] = "pitchBendChanged";
inline constexpr char kRecordSequenceEnd[] = "recordSequenceEnd";
inline constexpr char kSeqEvent[] = "seqEvent";
inline constexpr char kSequenceEnd[] = "sequenceEnd";
// Web MIDI.
inline constexpr char kMidiDevices[] = "midiDevices";
inline constexpr char kMidiMessage[] = "midiMessage";
// The answer to the command of the same name.
inline constexpr char kMidiClockAnswer[] = "midiClock";

// The answers of "requestAccess" ("access" is "<verdict> <origin>").
inline constexpr char kGranted[] = "granted";
inline constexpr char kDenied[] = "denied";

// The keys of a frame: a command from the movie, a variable to it.
inline constexpr char kCommandKey[] = "fscommand";
inline constexpr char kArgsKey[] = "args";
inline constexpr char kOriginKey[] = "origin";
inline constexpr char kVariableKey[] = "variable";
inline constexpr char kValueKey[] = "value";

// The close code and reason of a page that another page has taken the program from, in the
// range the WebSocket protocol leaves to applications.
inline constexpr int kReplacedCloseCode = 4001;
inline constexpr char kReplacedCloseReason[] = "Tremolynx is in use in another window";
// The close code and reason of a site's page whose site the user removed from the sites allowed
// to use the program.
inline constexpr int kSiteRemovedCloseCode = 4002;
inline constexpr char kSiteRemovedCloseReason[] = "This site may no longer use Tremolynx";
// The close code and reason of a site's Web MIDI page granted while as many Web MIDI pages are
// connected, of all or of that site, as may be. (The WebSocket protocol's own "try again later",
// 1013, is refused as no valid code by some clients.)
inline constexpr int kSessionsFullCloseCode = 4003;
inline constexpr char kSessionsFullCloseReason[] = "Too many Web MIDI pages are connected";

}  // namespace tremolynx::protocol
