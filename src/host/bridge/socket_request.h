#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace tremolynx {

// The paths the bridge serves, and how a page that relays for a site names it when it connects:
// /movie?site=<origin>.
namespace bridge_paths {
inline constexpr char kLibraryPath[] = "/tremolynx.js";
inline constexpr char kLibraryFile[] = "tremolynx.js";
inline constexpr char kSocketPath[] = "/movie";
inline constexpr char kSiteQueryItem[] = "site";
}  // namespace bridge_paths

// The site a WebSocket request names, if it names one.
std::optional<QString> RequestedSite(const QUrl& url);

}  // namespace tremolynx
