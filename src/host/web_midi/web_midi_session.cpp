#include "host/web_midi/web_midi_session.h"

namespace tremolynx {

WebMidiSession::WebMidiSession(WebMidiScheduler::SharedBound& shared)
    : outputs_(std::make_unique<WebMidiOutputs>()),
      scheduler_(std::make_unique<WebMidiScheduler>(
          [outputs = outputs_.get()](int device, std::span<const uint8_t> message) {
            outputs->Send(device, message);
          },
          WebMidiScheduler::kMaxPending, &shared)) {
}

WebMidiSession::~WebMidiSession() {
  // Nothing it scheduled goes out once the notes are released.
  scheduler_->Shutdown();
  outputs_->ReleaseNotes();
}

}  // namespace tremolynx
