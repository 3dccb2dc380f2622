#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace tremolynx {

// The paths the bridge serves, and how a page says what its WebSocket is for when it connects:
// /movie?site=<origin> relays for a site, /movie?webmidi=1 is a Web MIDI session (both together:
// a Web MIDI session of that site).
namespace bridge_paths {
inline constexpr char kLibraryPath[] = "/tremolynx.js";
inline constexpr char kLibraryFile[] = "tremolynx.js";
inline constexpr char kSocketPath[] = "/movie";
inline constexpr char kSiteQueryItem[] = "site";
inline constexpr char kWebMidiQueryItem[] = "webmidi";
}  // namespace bridge_paths

// What a WebSocket request asks for.
struct SocketRequest {
  // The site its page relays for, if it names one.
  std::optional<QString> site;
  // A Web MIDI session rather than the movie; its value means nothing.
  bool web_midi = false;
};

SocketRequest ReadSocketRequest(const QUrl& url);

}  // namespace tremolynx
