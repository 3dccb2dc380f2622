#include "platform/jack/jack_client_handle.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace tremolynx::platform {

struct JackClientHandle::State {
  jack_client_t* client = nullptr;  // nullptr once closed; guarded by the library's lock
  std::atomic<bool> server_gone = false;
  std::function<void()> on_server_gone;
};

namespace {

// The library's lock and the clients of the process it guards.
struct Clients {
  std::mutex lock;
  std::vector<std::shared_ptr<JackClientHandle::State>> open;
};

Clients& TheClients() {
  static Clients clients;
  return clients;
}

void OnShutdown(void* state) {
  auto* client = static_cast<JackClientHandle::State*>(state);
  client->server_gone.store(true, std::memory_order_release);
  if (client->on_server_gone) client->on_server_gone();
}

// With the lock held. Closing joins the client's threads, which never take the lock.
void CloseLocked(Clients& clients, const std::shared_ptr<JackClientHandle::State>& state) {
  if (state->client != nullptr) jack_client_close(state->client);
  state->client = nullptr;
  std::erase(clients.open, state);
}

}  // namespace

std::unique_ptr<JackClientHandle> JackClientHandle::Open(const std::string& name,
                                                         std::function<void()> on_server_gone) {
  Clients& clients = TheClients();
  std::lock_guard lock(clients.lock);
  std::vector<std::shared_ptr<State>> orphaned;
  for (const auto& state : clients.open)
    if (state->server_gone.load(std::memory_order_acquire)) orphaned.push_back(state);
  for (const auto& state : orphaned) CloseLocked(clients, state);

  auto state = std::make_shared<State>();
  state->on_server_gone = std::move(on_server_gone);
  jack_status_t status{};
  state->client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (state->client == nullptr) return nullptr;
  // The list keeps the state alive until the client is closed, as the library's thread uses it.
  jack_on_shutdown(state->client, &OnShutdown, state.get());
  clients.open.push_back(state);
  return std::unique_ptr<JackClientHandle>(new JackClientHandle(std::move(state)));
}

JackClientHandle::JackClientHandle(std::shared_ptr<State> state) : state_(std::move(state)) {
}

JackClientHandle::~JackClientHandle() {
  Clients& clients = TheClients();
  std::lock_guard lock(clients.lock);
  CloseLocked(clients, state_);
}

bool JackClientHandle::ServerGone() const {
  return state_->server_gone.load(std::memory_order_acquire);
}

bool JackClientHandle::Use(const std::function<void(jack_client_t*)>& use) {
  std::lock_guard lock(TheClients().lock);
  if (state_->client == nullptr) return false;
  use(state_->client);
  return true;
}

}  // namespace tremolynx::platform
