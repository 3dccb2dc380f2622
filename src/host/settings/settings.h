#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace tremolynx {

// The settings that survive a restart, kept in config.xml in the user's configuration folder:
//   <Configuration><Form1><MidiOutputPort1.PortId>..</..><TrackOutputs1.DefaultOutputPort>..
//   </Form1><AllowedOrigins><Origin>https://example.org</Origin>..</AllowedOrigins>
//   <SysexOrigins><Origin>https://example.org</Origin>..</SysexOrigins>
//   <UpdateServer>http://..</UpdateServer></Configuration>
// A plain record: the fields are the file's values, Load and Save move them to and from the file.
// Writing replaces the file atomically, so a crash never leaves half a file behind.
//
// Threads: user-interface thread only.
struct Settings {
  int32_t midi_output_port_id = 0;
  int32_t default_output_port = 0;
  // The web sites allowed to use the program (OriginAccess), in normalised form. An entry that is
  // no origin is skipped and logged when the file is read, as is anything else in the list.
  QStringList allowed_origins;
  // Those of them allowed system exclusive messages too, read as allowed_origins is. An entry
  // that is not also in allowed_origins grants nothing: skipped and logged when the file is read.
  // Written to the file only when there is one.
  QStringList sysex_origins;
  // The update server's address ("http://host[:port]"); empty: none configured. Written to the
  // file only when set.
  QString update_server;

  // The variable that names another update server than config.xml's.
  static constexpr char kUpdateServerVariable[] = "TREMOLYNX_UPDATE_SERVER";
  // The update server to use: kUpdateServerVariable when it is set, update_server otherwise.
  QString UpdateServerAddress() const;

  // ~/.config/Tremolynx/config.xml (following XDG_CONFIG_HOME).
  static QString DefaultPath();

  // Reads the file. A missing file keeps the defaults; an unreadable or malformed one keeps them
  // too and raises Exception, whose message says what was wrong, for the caller to log. So does
  // anything that is not a regular file (refused without opening it in a way that could block)
  // and a file of more than 1 MiB.
  void Load(const QString& path);
  // Raises Exception when the file cannot be written.
  void Save(const QString& path) const;
};

}  // namespace tremolynx
