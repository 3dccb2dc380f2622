#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/sites/allowed_site_list.h"
#include "host/sites/origin_access.h"

namespace tremolynx {

class MovieBridge;
class UserQuestions;

// Which web sites embedding the movie may use the program: the user's grant ("requestAccess"),
// the sites allowed for good, and the commands a granted site may not send.
//
// Threads: user-interface thread only.
class SiteAccess : public AllowedSiteList {
 public:
  // What the argument of "requestAccess" asks for.
  struct Wish {
    QString origin;  // as the page names it, unchecked
    bool sysex = false;
  };

  // `allowed` are the sites allowed for good (from the settings), `sysex_allowed` those of them
  // allowed system exclusive messages too; `save_settings` keeps a change of them at once;
  // `ticks` is the clock of the time in which no site is asked (OriginAccess). Everything given
  // must outlive this.
  SiteAccess(MovieBridge& bridge, UserQuestions& questions, const QStringList& allowed,
             const QStringList& sysex_allowed, std::function<void()> save_settings,
             std::function<uint32_t()> ticks);

  // "<origin>,sysex" asks for system exclusive messages too; any other text names the origin
  // alone, whole (a second field other than "sysex" leaves a comma in it: no web origin).
  static Wish ParseWish(const QString& args);
  // Whether the site of `requested` (an origin as a page names it, unchecked) may use the
  // program, with system exclusive messages when `sysex`: asks the user when needed; a site
  // allowed for good is saved at once.
  bool Decide(const QString& requested, bool sysex);
  // "requestAccess" from the program's own page: decides and answers "access" to it.
  void Request(const std::string& args);
  // The "access" answer for `requested`, as the page that asked can match it.
  static QString Answer(bool granted, const QString& requested);
  // The normalised origin of `origin` (as the movie names it, unchecked) when that site has been
  // granted access; nothing otherwise.
  std::optional<QString> GrantedOrigin(const QString& origin) const;
  // Whether the site of `origin` (as the movie names it, unchecked) has been granted access with
  // system exclusive messages during this run.
  bool SysexGranted(const QString& origin) const;
  // The commands that steer the program itself rather than the MIDI devices: the movie's own,
  // never a site's.
  static bool WithheldFromSites(const QString& command);
  // The sites allowed for good.
  QStringList Allowed() const override { return origin_access_.Allowed(); }
  // Those of them allowed system exclusive messages too, for the settings.
  QStringList SysexAllowed() const { return origin_access_.SysexAllowed(); }
  // The user takes `origin` (normalised, as Allowed lists it) off the sites allowed for good, its
  // sysex grant with it: kept at once, and its grant of this run ends, so that its next request
  // asks again. Then the handler of SetOnRemoved ends what the site has open.
  void RemoveAllowed(const QString& origin) override;
  // Called with the normalised origin of each site the user removed.
  void SetOnRemoved(std::function<void(const QString& origin)> handler) {
    on_removed_ = std::move(handler);
  }

 private:
  MovieBridge& bridge_;
  UserQuestions& questions_;
  std::function<void()> save_settings_;
  std::function<void(const QString& origin)> on_removed_;
  OriginAccess origin_access_;
};

}  // namespace tremolynx
