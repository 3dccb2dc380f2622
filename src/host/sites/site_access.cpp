#include "host/sites/site_access.h"

#include <array>

#include "host/base/error_log.h"
#include "host/base/user_questions.h"
#include "host/bridge/movie_bridge.h"
#include "host/bridge/movie_protocol.h"

namespace tremolynx {

namespace {

constexpr std::array<const char*, 4> kWithheldFromSites = {
    protocol::kSetDomain, protocol::kUpdate, protocol::kQuit, protocol::kRequestAccess};

// The second field of "requestAccess" that asks for system exclusive messages too.
constexpr char kSysexWish[] = "sysex";

}  // namespace

SiteAccess::SiteAccess(MovieBridge& bridge, UserQuestions& questions, const QStringList& allowed,
                       const QStringList& sysex_allowed, std::function<void()> save_settings,
                       std::function<uint32_t()> ticks)
    : bridge_(bridge),
      questions_(questions),
      save_settings_(std::move(save_settings)),
      origin_access_(std::move(ticks)) {
  origin_access_.SetAllowed(allowed, sysex_allowed);
}

// An origin never holds a comma, so the first comma ends it. After it, anything but exactly
// "sysex" leaves the whole text as the origin, which its comma makes no web origin.
SiteAccess::Wish SiteAccess::ParseWish(const QString& args) {
  const qsizetype comma = args.indexOf(QLatin1Char(','));
  if (comma >= 0 && QStringView(args).mid(comma + 1) == QLatin1String(kSysexWish))
    return {args.left(comma), true};
  return {args, false};
}

void SiteAccess::RemoveAllowed(const QString& origin) {
  if (origin_access_.RemoveAllowed(origin)) ErrorLog::Guard(save_settings_);
  // Its grant of this run has ended too, which is all the connection held.
  if (on_removed_) ErrorLog::Guard([&] { on_removed_(origin); });
}

bool SiteAccess::Decide(const QString& requested, bool sysex) {
  const std::optional<QString> origin = OriginAccess::Normalized(requested);
  if (!origin) {
    ErrorLog::Append("requestAccess: '" + requested.toStdString() +
                     "' is not a web origin; it is denied");
    return false;
  }
  const OriginAccess::Result result = origin_access_.Request(
      *origin, [&](const QString& asked) { return questions_.AskAccess(asked, sysex); }, sysex);
  if (result == OriginAccess::Result::kDenied) return false;
  // Kept at once: the program may not get to end cleanly.
  if (result == OriginAccess::Result::kAllowed) ErrorLog::Guard(save_settings_);
  return true;
}

void SiteAccess::Request(const std::string& args) {
  const Wish wish = ParseWish(QString::fromStdString(args));
  const bool granted = Decide(wish.origin, wish.sysex);
  bridge_.SetVariable(QLatin1String(protocol::kAccess), Answer(granted, wish.origin));
}

// The answer names the origin as the page sent it, so that the page can match it.
QString SiteAccess::Answer(bool granted, const QString& requested) {
  return QLatin1String(granted ? protocol::kGranted : protocol::kDenied) + QLatin1Char(' ') +
         requested;
}

std::optional<QString> SiteAccess::GrantedOrigin(const QString& origin) const {
  const std::optional<QString> normalized = OriginAccess::Normalized(origin);
  if (!normalized || !origin_access_.Granted(*normalized)) return std::nullopt;
  return normalized;
}

bool SiteAccess::SysexGranted(const QString& origin) const {
  const std::optional<QString> normalized = OriginAccess::Normalized(origin);
  return normalized && origin_access_.SysexGranted(*normalized);
}

bool SiteAccess::WithheldFromSites(const QString& command) {
  for (const char* withheld : kWithheldFromSites)
    if (command == QLatin1String(withheld)) return true;
  return false;
}

}  // namespace tremolynx
