/*
 * Moves the settings between the record's fields and an XML file: two port numbers, two lists of
 * web origins and an update server address. Load reads the file within a size limit, collects
 * every value in locals, checks the sysex list against the allowed one and only then assigns the
 * fields. Faulty origins are logged and skipped, while broken XML or a port that is no number
 * throws through Fail. Save writes the fields alone, so whatever Load skipped is gone from the
 * file after the next save.
 */
#include "host/settings/settings.h"

#include <fcntl.h>

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "host/base/error_log.h"
#include "host/base/regular_file.h"
#include "host/sites/origin_access.h"
#include "platform/exception.h"

namespace tremolynx {

namespace {

constexpr char kRoot[] = "Configuration";
constexpr char kForm[] = "Form1";
constexpr char kPortId[] = "MidiOutputPort1.PortId";
constexpr char kDefaultOutputPort[] = "TrackOutputs1.DefaultOutputPort";
constexpr char kAllowedOrigins[] = "AllowedOrigins";
constexpr char kSysexOrigins[] = "SysexOrigins";
constexpr char kOrigin[] = "Origin";
constexpr char kUpdateServer[] = "UpdateServer";
// The file holds a few hundred bytes; anything near this is not ours.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

[[noreturn]] void Fail(const QString& path, const QString& reason) {
  throw Exception(("Settings file " + path + ": " + reason).toStdString());
}

// The entries of a list of origins, <AllowedOrigins> or <SysexOrigins> (`list`), whose entries
// the log calls `entry`; one that is wrong costs only itself.
QStringList ReadOrigins(QXmlStreamReader& xml, const QString& path, const char* list,
                        const char* entry) {
  // Starts empty, so the list in the file replaces the one the caller had.
  QStringList origins;
  while (xml.readNextStartElement()) {
    const QString name = xml.name().toString();
    if (name != QLatin1String(kOrigin)) {
      xml.skipCurrentElement();
      // After a parse error there is no entry to report: the loop ends, and Load fails on the same
      // error.
      if (!xml.hasError())
        ErrorLog::Append(("Settings file " + path + ": skipped <" + name + "> in " + list +
                          ", which holds only <" + kOrigin + "> entries")
                             .toStdString());
      continue;
    }
    // Elements nested in an entry are passed over together with their text, where the default
    // behaviour would raise a parse error for the whole file.
    const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
    // The text may be cut short by the error, so it is not judged; Load throws once it sees
    // hasError.
    if (xml.hasError()) break;
    const std::optional<QString> origin = OriginAccess::Normalized(text.trimmed());
    if (!origin) {
      ErrorLog::Append(("Settings file " + path + ": skipped the " + entry + " '" + text +
                        "', which is not a web origin such as https://example.org")
                           .toStdString());
      continue;
    }
    // Compared after normalising, so two spellings of one origin make one entry. The order of the
    // file is kept.
    if (!origins.contains(*origin)) origins.append(*origin);
  }
  return origins;
}

}  // namespace

QString Settings::DefaultPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Tremolynx/config.xml");
}

// The variable wins as soon as it exists, whatever it holds; the field counts only when it is not
// set.
QString Settings::UpdateServerAddress() const {
  return qEnvironmentVariableIsSet(kUpdateServerVariable)
             ? qEnvironmentVariable(kUpdateServerVariable)
             : update_server;
}

void Settings::Load(const QString& path) {
  // Opening alone would block on a FIFO put in the file's place.
  RegularFile file;
  if (!file.Open(path, O_RDONLY)) {
    // A missing file is no error: the fields stay as they are.
    if (file.NotFound()) return;
    Fail(path, file.ErrorString());
  }
  const std::optional<QByteArray> content = file.ReadAll(kMaxFileBytes);
  if (!content) Fail(path, file.ErrorString());

  // Parse into locals: a file that fails half-way changes nothing.
  int32_t port_id = midi_output_port_id;
  int32_t default_output = default_output_port;
  QStringList origins = allowed_origins;
  QStringList sysex = sysex_origins;
  QString server = update_server;
  QXmlStreamReader xml(*content);
  if (!xml.readNextStartElement() || xml.name() != QLatin1String(kRoot))
    Fail(path, QStringLiteral("no Configuration element"));
  // Elements may come in any order. If one is repeated, the last replaces those before it, lists
  // included. A parse error ends the loop just as the closing tag does.
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String(kAllowedOrigins)) {
      origins = ReadOrigins(xml, path, kAllowedOrigins, "allowed origin");
      continue;
    }
    if (xml.name() == QLatin1String(kSysexOrigins)) {
      sysex = ReadOrigins(xml, path, kSysexOrigins, "sysex origin");
      continue;
    }
    if (xml.name() == QLatin1String(kUpdateServer)) {
      server = xml.readElementText().trimmed();
      continue;
    }
    if (xml.name() != QLatin1String(kForm)) {
      xml.skipCurrentElement();
      continue;
    }
    while (xml.readNextStartElement()) {
      const QString name = xml.name().toString();
      // Read before the name is judged, as this moves the reader past the element, wanted or not.
      const QString text = xml.readElementText();
      if (name != QLatin1String(kPortId) && name != QLatin1String(kDefaultOutputPort)) continue;
      bool ok = false;
      // " 3 " gives 3; "3.5", an empty text or 2147483648, which overflows int, makes the whole
      // load fail.
      const int value = text.trimmed().toInt(&ok);
      if (!ok) Fail(path, name + QStringLiteral(" is not a number: ") + text);
      (name == QLatin1String(kPortId) ? port_id : default_output) = value;
    }
  }
  // Catches errors from all the loops above, including those in ReadOrigins, before any field is
  // touched.
  if (xml.hasError()) Fail(path, xml.errorString());
  // Sysex extends a grant and never stands for one: the lists may come in either order.
  for (const QString& origin : QStringList(sysex)) {
    // With A allowed and A and B in the sysex list, B is dropped and A stays. The loop walks a
    // copy, because removeAll changes the list itself.
    if (origins.contains(origin)) continue;
    sysex.removeAll(origin);
    ErrorLog::Append(("Settings file " + path + ": skipped the sysex origin '" + origin +
                      "', which is not among the allowed origins")
                         .toStdString());
  }
  // No Fail call comes after this point, so the fields change together.
  midi_output_port_id = port_id;
  default_output_port = default_output;
  allowed_origins = origins;
  sysex_origins = sysex;
  update_server = server;
}

void Settings::Save(const QString& path) const {
  // The result is not looked at: without the folder, the open below fails and reports it.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) Fail(path, file.errorString());
  QXmlStreamWriter xml(&file);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  xml.writeStartElement(QLatin1String(kRoot));
  xml.writeStartElement(QLatin1String(kForm));
  xml.writeTextElement(QLatin1String(kPortId), QString::number(midi_output_port_id));
  xml.writeTextElement(QLatin1String(kDefaultOutputPort), QString::number(default_output_port));
  xml.writeEndElement();
  // Written even when no origin is allowed; Load reads the empty element as an empty list.
  xml.writeStartElement(QLatin1String(kAllowedOrigins));
  for (const QString& origin : allowed_origins)
    xml.writeTextElement(QLatin1String(kOrigin), origin);
  xml.writeEndElement();
  // Only when there is one: a file without sysex grants stays as it always was.
  if (!sysex_origins.isEmpty()) {
    xml.writeStartElement(QLatin1String(kSysexOrigins));
    for (const QString& origin : sysex_origins)
      xml.writeTextElement(QLatin1String(kOrigin), origin);
    xml.writeEndElement();
  }
  if (!update_server.isEmpty()) xml.writeTextElement(QLatin1String(kUpdateServer), update_server);
  xml.writeEndElement();
  xml.writeEndDocument();
  // Until here the data is in a temporary file; commit puts it in the place of the old one and
  // also reports write errors from the steps above.
  if (!file.commit()) Fail(path, file.errorString());
}

}  // namespace tremolynx
