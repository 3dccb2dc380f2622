/*
 * Keeps two port numbers and an update server address in an XML file. Load reads the whole file
 * within a size limit, parses it into locals and assigns the fields only at the end; Save writes
 * the same elements from the fields. Both report trouble through Fail, which throws.
 */
#include "host/settings.h"

#include <fcntl.h>

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "host/regular_file.h"
#include "platform/exception.h"

namespace tremolynx {

namespace {

constexpr char kRoot[] = "Configuration";
constexpr char kForm[] = "Form1";
constexpr char kPortId[] = "MidiOutputPort1.PortId";
constexpr char kDefaultOutputPort[] = "TrackOutputs1.DefaultOutputPort";
constexpr char kUpdateServer[] = "UpdateServer";
// The file holds a few hundred bytes; anything near this is not ours.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

[[noreturn]] void Fail(const QString& path, const QString& reason) {
  throw Exception(("Settings file " + path + ": " + reason).toStdString());
}

}  // namespace

QString TSettings::DefaultPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Tremolynx/config.xml");
}

// The variable wins as soon as it exists, whatever it holds; the field counts only when it is not
// set.
QString TSettings::UpdateServerAddress() const {
  return qEnvironmentVariableIsSet("TREMOLYNX_UPDATE_SERVER")
             ? qEnvironmentVariable("TREMOLYNX_UPDATE_SERVER")
             : UpdateServer;
}

void TSettings::Load(const QString& path) {
  // Opening alone would block on a FIFO put in the file's place.
  TRegularFile file;
  if (!file.Open(path, O_RDONLY)) {
    // A missing file is no error: the fields stay as they are.
    if (file.NotFound()) return;
    Fail(path, file.ErrorString());
  }
  const std::optional<QByteArray> content = file.ReadAll(kMaxFileBytes);
  if (!content) Fail(path, file.ErrorString());

  // Parse into locals: a file that fails half-way changes nothing.
  int32_t portId = MidiOutputPortId;
  int32_t defaultOutput = DefaultOutputPort;
  QString updateServer = UpdateServer;
  QXmlStreamReader xml(*content);
  if (!xml.readNextStartElement() || xml.name() != QLatin1String(kRoot))
    Fail(path, QStringLiteral("no Configuration element"));
  // The loop ends at the closing tag and equally at a parse error, which is why hasError is asked
  // after it.
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String(kUpdateServer)) {
      updateServer = xml.readElementText().trimmed();
      continue;
    }
    if (xml.name() != QLatin1String(kForm)) {
      // Steps over an unknown element with all its children, so that the next read finds its
      // sibling.
      xml.skipCurrentElement();
      continue;
    }
    while (xml.readNextStartElement()) {
      const QString name = xml.name().toString();
      // The text is read before the name is judged: it moves the reader past the element, wanted
      // or not.
      const QString text = xml.readElementText();
      if (name != QLatin1String(kPortId) && name != QLatin1String(kDefaultOutputPort)) continue;
      bool ok = false;
      // " 3 " gives 3; "3.5", an empty text or 2147483648, which overflows int, makes the whole
      // load fail.
      const int value = text.trimmed().toInt(&ok);
      if (!ok) Fail(path, name + QStringLiteral(" is not a number: ") + text);
      (name == QLatin1String(kPortId) ? portId : defaultOutput) = value;
    }
  }
  if (xml.hasError()) Fail(path, xml.errorString());
  MidiOutputPortId = portId;
  DefaultOutputPort = defaultOutput;
  UpdateServer = updateServer;
}

void TSettings::Save(const QString& path) const {
  // The result is not looked at: without the folder, the open below fails and reports it.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) Fail(path, file.errorString());
  QXmlStreamWriter xml(&file);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  xml.writeStartElement(QLatin1String(kRoot));
  xml.writeStartElement(QLatin1String(kForm));
  xml.writeTextElement(QLatin1String(kPortId), QString::number(MidiOutputPortId));
  xml.writeTextElement(QLatin1String(kDefaultOutputPort), QString::number(DefaultOutputPort));
  xml.writeEndElement();
  if (!UpdateServer.isEmpty()) xml.writeTextElement(QLatin1String(kUpdateServer), UpdateServer);
  xml.writeEndElement();
  xml.writeEndDocument();
  // Until here the data is in a temporary file; commit puts it in the place of the old one and
  // also reports write errors from the steps above.
  if (!file.commit()) Fail(path, file.errorString());
}

}  // namespace tremolynx
