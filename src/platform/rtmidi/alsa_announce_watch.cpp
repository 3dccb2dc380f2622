/*
 * Subscribes a sequencer port to the system's announcements and turns them into calls of one
 * callback on a thread of its own. Open builds everything that thread needs and starts it last;
 * Run then sleeps in poll on the sequencer's descriptors and on an eventfd. The destructor writes
 * to the eventfd, joins the thread and only then releases what Run was using.
 */
#include "platform/rtmidi/alsa_announce_watch.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/bus_client_name.h"

namespace tremolynx::platform {

namespace {

snd_seq_t* Sequencer(void* handle) {
  return static_cast<snd_seq_t*>(handle);
}

bool IsDeviceAnnouncement(const snd_seq_event_t& event) {
  switch (event.type) {
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
    case SND_SEQ_EVENT_CLIENT_CHANGE:
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_CHANGE:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::unique_ptr<AlsaAnnounceWatch> AlsaAnnounceWatch::Open(std::function<void()> on_change) {
  std::unique_ptr<AlsaAnnounceWatch> watch(new AlsaAnnounceWatch(std::move(on_change)));
  snd_seq_t* sequencer = nullptr;
  if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0)
    return nullptr;
  // From here the watch owns the sequencer handle, so each early return below closes it through
  // the destructor, which also copes with a thread that never started.
  watch->sequencer_ = sequencer;
  snd_seq_set_client_name(sequencer, kBusClientName);
  // A port only we write to: it offers itself to nobody.
  const int port = snd_seq_create_simple_port(
      sequencer, "Tremolynx device watch", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
      SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0 ||
      snd_seq_connect_from(sequencer, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0)
    return nullptr;
  watch->stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (watch->stop_fd_ < 0) return nullptr;
  // Run reads sequencer_ and stop_fd_ without a lock, so both must be set before the thread
  // starts. The raw pointer stays valid because the destructor joins the thread.
  watch->thread_ = std::thread([self = watch.get()] { self->Run(); });
  return watch;
}

AlsaAnnounceWatch::AlsaAnnounceWatch(std::function<void()> on_change)
    : on_change_(std::move(on_change)) {
}

AlsaAnnounceWatch::~AlsaAnnounceWatch() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)write(stop_fd_, &one, sizeof one);
    // The join comes before the closes: Run may still be polling these descriptors or reading an
    // event.
    thread_.join();
  }
  if (stop_fd_ >= 0) close(stop_fd_);
  if (sequencer_ != nullptr) snd_seq_close(Sequencer(sequencer_));
}

bool AlsaAnnounceWatch::IsOwnClient(int client) const {
  snd_seq_client_info_t* info = nullptr;
  snd_seq_client_info_alloca(&info);
  // A client that has gone cannot be looked up: its going is told.
  if (snd_seq_get_any_client_info(Sequencer(sequencer_), client, info) < 0) return false;
  return IsOwnBusPort(snd_seq_client_info_get_name(info));
}

void AlsaAnnounceWatch::Run() {
  snd_seq_t* sequencer = Sequencer(sequencer_);
  const int count = snd_seq_poll_descriptors_count(sequencer, POLLIN);
  // Slot 0 is the stop descriptor and the sequencer's follow it, so with one sequencer descriptor
  // the array holds two entries.
  std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
  fds[0] = {stop_fd_, POLLIN, 0};
  snd_seq_poll_descriptors(sequencer, fds.data() + 1, static_cast<unsigned>(count), POLLIN);
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The eventfd's counter is never read back, so a stop written while events are being handled
    // still shows at the next poll.
    if ((fds[0].revents & POLLIN) != 0) return;
    bool changed = false;
    snd_seq_event_t* event = nullptr;
    // Reads everything waiting: one change is told for a burst (a device brings several ports).
    while (snd_seq_event_input(sequencer, &event) >= 0 && event != nullptr) {
      // The client number is taken from the event's data, which names the client announced; the
      // event's source is the system client for all of them.
      if (IsDeviceAnnouncement(*event) && !IsOwnClient(event->data.addr.client)) changed = true;
      event = nullptr;
    }
    if (changed) on_change_();
  }
}

}  // namespace tremolynx::platform
