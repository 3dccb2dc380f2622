#include "host/settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "host/error_log.h"
#include "platform/exception.h"
#include "support/test_fifo.h"
#include "support/test_files.h"

namespace tremolynx {
namespace {

using testing::ErrorLogLines;
using testing::ReadFile;
using testing::TestFifo;
using testing::WriteFile;

class SettingsTest : public ::testing::Test {
 protected:
  // Load's error message, or "" when it succeeded; the settings must be unchanged on failure.
  std::string LoadError(const QString& path) {
    Settings settings;
    settings.MidiOutputPortId = 7;
    try {
      settings.Load(path);
      return "";
    } catch (const Exception& error) {
      EXPECT_EQ(settings.MidiOutputPortId, 7);
      return error.what();
    }
  }

  QTemporaryDir Folder;
  QString Path = Folder.filePath("config.xml");
};

TEST_F(SettingsTest, AFifoIsRefusedWithoutBlocking) {
  TestFifo fifo(Path);
  ASSERT_TRUE(fifo.Created());
  const std::string error = LoadError(Path);
  EXPECT_FALSE(fifo.Rescued());
  EXPECT_EQ(error, "Settings file " + Path.toStdString() + ": not a regular file");

  // Saving replaces the FIFO with a file instead of writing into it.
  Settings settings;
  settings.DefaultOutputPort = 3;
  settings.Save(Path);
  EXPECT_FALSE(fifo.Rescued());
  settings.DefaultOutputPort = 0;
  settings.Load(Path);
  EXPECT_EQ(settings.DefaultOutputPort, 3);
}

TEST_F(SettingsTest, WhatIsNoReasonableSettingsFileIsRefused) {
  EXPECT_EQ(LoadError(Folder.path()),
            "Settings file " + Folder.path().toStdString() + ": not a regular file");
  EXPECT_EQ(LoadError("/dev/zero"), "Settings file /dev/zero: not a regular file");
  // Valid XML, only far too much of it.
  const QByteArray padding(2 * 1024 * 1024, ' ');
  ASSERT_TRUE(WriteFile(Path, "<Configuration>" + padding + "</Configuration>"));
  EXPECT_EQ(LoadError(Path), "Settings file " + Path.toStdString() + ": larger than 1048576 bytes");
  EXPECT_EQ(LoadError(Folder.filePath("missing.xml")), "");
}

// Allowed origins are kept as the browser writes them; an entry that is none costs only itself.
TEST_F(SettingsTest, AllowedOriginsAreReadNormalisedAndWrittenBack) {
  ErrorLog::SetExecutablePath(Folder.filePath("tremolynx"));
  ASSERT_TRUE(WriteFile(Path,
                        "<Configuration><Form1><MidiOutputPort1.PortId>2</MidiOutputPort1.PortId>"
                        "</Form1><AllowedOrigins>"
                        "<Origin> HTTPS://Example.org:443 </Origin>"
                        "<Origin>https://example.org</Origin>"
                        "<Origin>https://example.org/songs</Origin>"
                        "<Origin>null</Origin>"
                        "<Site>https://other.example</Site>"
                        "<Origin>http://localhost:8080</Origin>"
                        "</AllowedOrigins></Configuration>"));
  Settings settings;
  settings.Load(Path);
  const QStringList expected = {"https://example.org", "http://localhost:8080"};
  EXPECT_EQ(settings.AllowedOrigins, expected);
  EXPECT_EQ(settings.MidiOutputPortId, 2);
  const QString file = "Settings file " + Path + ": ";
  EXPECT_EQ(ErrorLogLines(),
            (QStringList{file + "skipped the allowed origin 'https://example.org/songs', which is "
                                "not a web origin such as https://example.org",
                         file + "skipped the allowed origin 'null', which is not a web origin "
                                "such as https://example.org",
                         file + "skipped <Site> in AllowedOrigins, which holds only <Origin> "
                                "entries"}));

  settings.Save(Path);
  Settings again;
  again.Load(Path);
  EXPECT_EQ(again.AllowedOrigins, expected);
  EXPECT_EQ(again.MidiOutputPortId, 2);
  EXPECT_TRUE(ReadFile(Path).contains("<Origin>http://localhost:8080</Origin>"));
}

TEST_F(SettingsTest, TheUpdateServerIsKeptAndTheEnvironmentOverridesIt) {
  Settings settings;
  settings.MidiOutputPortId = 2;
  settings.UpdateServer = "http://updates.example:8080";
  settings.Save(Path);
  EXPECT_TRUE(ReadFile(Path).contains("<UpdateServer>http://updates.example:8080</UpdateServer>"));
  Settings loaded;
  loaded.Load(Path);
  EXPECT_EQ(loaded.MidiOutputPortId, 2);
  EXPECT_EQ(loaded.UpdateServer, "http://updates.example:8080");
  EXPECT_EQ(loaded.UpdateServerAddress(), "http://updates.example:8080");

  qputenv("TREMOLYNX_UPDATE_SERVER", "http://127.0.0.1:9");
  EXPECT_EQ(loaded.UpdateServerAddress(), "http://127.0.0.1:9");
  qunsetenv("TREMOLYNX_UPDATE_SERVER");

  // Without one, nothing is written, and a file without one leaves the setting empty.
  loaded.UpdateServer.clear();
  loaded.Save(Path);
  EXPECT_FALSE(ReadFile(Path).contains("UpdateServer"));
  Settings fresh;
  fresh.Load(Path);
  EXPECT_EQ(fresh.UpdateServer, "");
  EXPECT_EQ(fresh.UpdateServerAddress(), "");
}

}  // namespace
}  // namespace tremolynx
