/*
 * Exercises Settings against real files: a test writes or saves a configuration in its own
 * temporary folder, loads it and compares the resulting fields. Where entries should be dropped,
 * the error log is compared too, since such a load still succeeds. Round trips load into a second
 * object, so the values seen there come from the file and not from memory.
 */
#include "host/settings/settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "host/base/error_log.h"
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
    // The 7 is set before Load so that a load which fails after changing the port id would show up
    // in the catch block. Only Exception is caught; anything else thrown leaves the helper and
    // fails the test.
    Settings settings;
    settings.midi_output_port_id = 7;
    try {
      settings.Load(path);
      return "";
    } catch (const Exception& error) {
      EXPECT_EQ(settings.midi_output_port_id, 7);
      return error.what();
    }
  }

  QTemporaryDir folder_;
  // Initialised from folder_, so it has to stay declared after it: members are constructed in
  // declaration order.
  QString path_ = folder_.filePath("config.xml");
};

TEST_F(SettingsTest, AFifoIsRefusedWithoutBlocking) {
  TestFifo fifo(path_);
  ASSERT_TRUE(fifo.Created());
  // Opening a FIFO for reading normally waits for a writer. The result is stored first so that
  // Rescued() is asked after the load has returned.
  const std::string error = LoadError(path_);
  EXPECT_FALSE(fifo.Rescued());
  EXPECT_EQ(error, "Settings file " + path_.toStdString() + ": not a regular file");

  // Saving replaces the FIFO with a file instead of writing into it.
  Settings settings;
  settings.default_output_port = 3;
  settings.Save(path_);
  EXPECT_FALSE(fifo.Rescued());
  // Reset so that the 3 expected below can come only from the saved file.
  settings.default_output_port = 0;
  settings.Load(path_);
  EXPECT_EQ(settings.default_output_port, 3);
}

TEST_F(SettingsTest, WhatIsNoReasonableSettingsFileIsRefused) {
  EXPECT_EQ(LoadError(folder_.path()),
            "Settings file " + folder_.path().toStdString() + ": not a regular file");
  // A device that never reaches its end, so reading it whole before checking would not finish.
  EXPECT_EQ(LoadError("/dev/zero"), "Settings file /dev/zero: not a regular file");
  // Valid XML, only far too much of it.
  const QByteArray padding(2 * 1024 * 1024, ' ');
  // The padding alone is 2097152 bytes, twice the limit named in the message.
  ASSERT_TRUE(WriteFile(path_, "<Configuration>" + padding + "</Configuration>"));
  EXPECT_EQ(LoadError(path_),
            "Settings file " + path_.toStdString() + ": larger than 1048576 bytes");
  // A missing file is not an error. The empty result shows only that nothing was thrown, as the
  // helper checks the port id just on failure.
  EXPECT_EQ(LoadError(folder_.filePath("missing.xml")), "");
}

// Allowed origins are kept as the browser writes them; an entry that is none costs only itself.
TEST_F(SettingsTest, AllowedOriginsAreReadNormalisedAndWrittenBack) {
  // Comes before Load, because the skipped entries are logged while loading and the list below
  // must match exactly.
  ErrorLog::SetExecutablePath(folder_.filePath("tremolynx"));
  ASSERT_TRUE(WriteFile(path_,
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
  settings.Load(path_);
  const QStringList expected = {"https://example.org", "http://localhost:8080"};
  EXPECT_EQ(settings.allowed_origins, expected);
  EXPECT_EQ(settings.midi_output_port_id, 2);
  const QString file = "Settings file " + path_ + ": ";
  EXPECT_EQ(ErrorLogLines(),
            (QStringList{file + "skipped the allowed origin 'https://example.org/songs', which is "
                                "not a web origin such as https://example.org",
                         file + "skipped the allowed origin 'null', which is not a web origin "
                                "such as https://example.org",
                         file + "skipped <Site> in AllowedOrigins, which holds only <Origin> "
                                "entries"}));

  settings.Save(path_);
  Settings again;
  again.Load(path_);
  EXPECT_EQ(again.allowed_origins, expected);
  EXPECT_EQ(again.midi_output_port_id, 2);
  EXPECT_TRUE(ReadFile(path_).contains("<Origin>http://localhost:8080</Origin>"));
}

// Sysex grants extend allowed origins: read as they are, in either order, and an entry that is
// not also allowed grants nothing. A file without them is written as it always was.
TEST_F(SettingsTest, SysexOriginsAreReadAsAllowedOnesAndOnlyBesideThem) {
  ErrorLog::SetExecutablePath(folder_.filePath("tremolynx"));
  // The sysex list stands first here, so whether an entry is also allowed can be decided only once
  // both lists are read.
  ASSERT_TRUE(WriteFile(path_,
                        "<Configuration><SysexOrigins>"
                        "<Origin> HTTPS://Example.org:443 </Origin>"
                        "<Origin>https://example.org/songs</Origin>"
                        "<Origin>https://stray.example</Origin>"
                        "</SysexOrigins><AllowedOrigins>"
                        "<Origin>https://example.org</Origin>"
                        "<Origin>http://localhost:8080</Origin>"
                        "</AllowedOrigins></Configuration>"));
  Settings settings;
  settings.Load(path_);
  EXPECT_EQ(settings.allowed_origins,
            (QStringList{"https://example.org", "http://localhost:8080"}));
  // The first entry matches an allowed origin only after normalising. The second fails on its
  // path, the third is well formed but not allowed, hence the two different log messages.
  EXPECT_EQ(settings.sysex_origins, QStringList{"https://example.org"});
  const QString file = "Settings file " + path_ + ": ";
  EXPECT_EQ(ErrorLogLines(),
            (QStringList{file + "skipped the sysex origin 'https://example.org/songs', which is "
                                "not a web origin such as https://example.org",
                         file + "skipped the sysex origin 'https://stray.example', which is not "
                                "among the allowed origins"}));

  settings.Save(path_);
  Settings again;
  again.Load(path_);
  EXPECT_EQ(again.allowed_origins, settings.allowed_origins);
  EXPECT_EQ(again.sysex_origins, settings.sysex_origins);

  again.sysex_origins.clear();
  again.Save(path_);
  EXPECT_FALSE(ReadFile(path_).contains("SysexOrigins"));
  Settings without;
  without.Load(path_);
  EXPECT_EQ(without.allowed_origins, settings.allowed_origins);
  EXPECT_TRUE(without.sysex_origins.isEmpty());
  // Still the two lines from the first load: neither saving nor reloading the cleaned lists logged
  // anything more.
  EXPECT_EQ(ErrorLogLines().size(), 2);
}

TEST_F(SettingsTest, TheUpdateServerIsKeptAndTheEnvironmentOverridesIt) {
  Settings settings;
  settings.midi_output_port_id = 2;
  settings.update_server = "http://updates.example:8080";
  settings.Save(path_);
  EXPECT_TRUE(ReadFile(path_).contains("<UpdateServer>http://updates.example:8080</UpdateServer>"));
  Settings loaded;
  loaded.Load(path_);
  EXPECT_EQ(loaded.midi_output_port_id, 2);
  EXPECT_EQ(loaded.update_server, "http://updates.example:8080");
  EXPECT_EQ(loaded.UpdateServerAddress(), "http://updates.example:8080");

  // Set after Load, yet it takes effect, so the variable is read when the address is asked for.
  qputenv("TREMOLYNX_UPDATE_SERVER", "http://127.0.0.1:9");
  EXPECT_EQ(loaded.UpdateServerAddress(), "http://127.0.0.1:9");
  // The environment belongs to the whole process; left set, the variable would also override the
  // empty address expected at the end of this test.
  qunsetenv("TREMOLYNX_UPDATE_SERVER");

  // Without one, nothing is written, and a file without one leaves the setting empty.
  loaded.update_server.clear();
  loaded.Save(path_);
  EXPECT_FALSE(ReadFile(path_).contains("UpdateServer"));
  Settings fresh;
  fresh.Load(path_);
  EXPECT_EQ(fresh.update_server, "");
  EXPECT_EQ(fresh.UpdateServerAddress(), "");
}

}  // namespace
}  // namespace tremolynx
