#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/midi_in_device.h"

namespace tremolynx {

// The input devices the pages opened through Web MIDI ("midiOpenInput"), each opened by the
// program once, for as long as some page has it open, apart from the input ports the user chose
// for the movie's own relay. Every message is stamped with the program time as it arrives, on the
// device's thread, handed to the user-interface thread and told ("midiMessage") to every page that
// had the input open when it arrived, in the same words; system-exclusive messages only to the
// pages they are enabled for (the predicate given). Pages are named by their session.
//
// System-exclusive input arrives in buffers queued on the device (kBuffersPerInput of
// kBufferBytes each); a message longer than the buffers queued at that moment loses its end and
// is dropped whole, as is one longer than kMaxSystemExclusiveBytes. The buffers are queued again
// from the user-interface thread.
//
// The messages waiting for the user-interface thread are bounded (kMaxWaiting): past that newer
// ones are dropped, never waited for, and the next delivery writes one line to the error log.
//
// Threads: everything but the devices' callbacks on the user-interface thread.
class WebMidiInputs : public QObject {
  Q_OBJECT

 public:
  static constexpr size_t kBuffersPerInput = 4;
  static constexpr uint32_t kBufferBytes = 65536;
  static constexpr size_t kMaxSystemExclusiveBytes = 1024 * 1024;
  static constexpr size_t kMaxWaiting = 65536;

  // How a message is told to one session's page.
  using Tell = std::function<void(quint64 session, const QString& name, const QString& value)>;

  // Whether system-exclusive messages are relayed to a session's page.
  using SysexEnabled = std::function<bool(quint64 session)>;

  WebMidiInputs(Tell tell, SysexEnabled sysex_enabled, QObject* parent = nullptr);
  // Closes every input.
  ~WebMidiInputs() override;

  // Starts relaying input device `device` to `session`, opening it unless another session has;
  // true when it is open (also when it was open already), false when the device cannot be opened.
  bool Open(int device, quint64 session);
  // Stops relaying it to `session`, and closes it once no session has it open; nothing when the
  // session does not have it open.
  void Close(int device, quint64 session);
  // Closes it for every session: its device went.
  void CloseDevice(int device);
  // Stops relaying anything to `session`.
  void CloseSession(quint64 session);
  // Closes every input and drops what they sent that has not been told yet.
  void CloseAll();
  // Whether some session has it open.
  bool IsOpen(int device) const;

 private:
  class Input;
  // One message as it arrived.
  struct Arrived {
    int device;
    uint64_t time_us;
    std::vector<uint8_t> bytes;
  };

  // On a device's thread.
  void Push(Arrived message);
  void PostDrain();
  // On the user-interface thread: queues the buffers that came back, sets the variables.
  void Drain();

  // What `device` relays to whom.
  struct Opened {
    std::unique_ptr<Input> input;
    // Each session it relays to, with the program time from which it does.
    std::map<quint64, uint64_t> sessions;
  };

  const Tell tell_;
  const SysexEnabled sysex_enabled_;
  std::map<int, Opened> inputs_;

  std::mutex lock_;  // guards waiting_, dropped_ and drain_posted_
  std::vector<Arrived> waiting_;
  uint64_t dropped_ = 0;
  bool drain_posted_ = false;
};

}  // namespace tremolynx
