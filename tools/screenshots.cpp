// Takes pictures of the program's windows for the documentation: the main window's splash, the
// configuration dialog, the about box and the question whether a site may use the program, on
// virtual MIDI devices with plausible names, each saved
// as a PNG into the folder named on the command line. Run it on a real display (or Xvfb) so that
// the pictures carry the desktop's fonts and style.
#include <QApplication>
#include <QDir>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "host/error_log.h"
#include "host/form1.h"
#include "platform/midi_registry.h"
#include "platform/virtual/virtual_midi_driver.h"
#include "windows/auxiliary_windows.h"
#include "windows/form3.h"
#include "windows/form5.h"
#include "windows/form_access.h"

using namespace tremolynx;

namespace {

// Lets the window settle (layout, painting), then saves its client area.
bool Save(QWidget& window, const QDir& folder, const QString& name) {
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  const QString path = folder.filePath(name + QStringLiteral(".png"));
  if (window.grab().save(path)) return true;
  std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: screenshots FOLDER\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(folder.path())) {
    std::fprintf(stderr, "screenshots: cannot create %s\n", argv[1]);
    return 1;
  }
  // The program's files (movie, error log) in a place of their own, not beside this tool.
  QTemporaryDir scratch;
  TErrorLog::SetExecutablePath(scratch.filePath(QStringLiteral("tremolynx")));

  auto driver = std::make_shared<platform::VirtualMidiDriver>();
  for (const char* name : {"Software synthesizer", "USB MIDI Interface", "Digital Piano"})
    driver->AddOutput(name);
  for (const char* name : {"USB MIDI Interface", "Digital Piano"}) driver->AddInput(name);
  platform::MidiRegistry::Install({driver});

  bool saved = true;
  {
    TForm1::Options options;
    options.ExecutablePath = scratch.filePath(QStringLiteral("tremolynx"));
    auto form = std::make_unique<TForm1>(options);
    form->Terminate = [] {};
    form->Timer1->stop();  // the splash stays, its bar part-way
    form->ProgressBar1->setValue(60);
    TAuxiliaryWindows windows(*form);
    form->show();
    saved = Save(*form, folder, QStringLiteral("splash")) && saved;
    windows.Form5->Execute();
    saved = Save(*windows.Form5, folder, QStringLiteral("configuration")) && saved;
    windows.Form5->hide();
    windows.Form3->Execute();
    saved = Save(*windows.Form3, folder, QStringLiteral("about")) && saved;
    windows.Form3->hide();
    windows.Form4->show();
    windows.Form4->Timer1->stop();  // the picture only, no update
    windows.Form4->ProgressBar1->setValue(40);
    saved = Save(*windows.Form4, folder, QStringLiteral("updater")) && saved;
    windows.Form4->hide();
    TFormAccess question(QStringLiteral("https://music.example.org"));
    question.show();
    saved = Save(question, folder, QStringLiteral("access")) && saved;
  }
  platform::MidiRegistry::Install({});
  return saved ? 0 : 1;
}
