#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <memory>

#include "support/main_window_fixture.h"
#include "windows/auxiliary_windows.h"
#include "windows/about_box.h"
#include "windows/configuration_dialog.h"

namespace tremolynx {

// The main window on the virtual MIDI driver (three outputs, two inputs) with its settings in the
// test's folder, and the auxiliary windows hooked into it as the program does.
class WindowsFixture : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    Start();
  }

  void TearDown() override {
    Windows.reset();
    MainWindowFixture::TearDown();
  }

  void Start() {
    MainWindow::Options options;
    options.SettingsPath = Folder.filePath("config/config.xml");
    StartWindow(options);
    Windows = std::make_unique<AuxiliaryWindows>(*Window);
  }

  // A new program on the same settings file, after the old one has ended.
  void Restart() {
    Windows.reset();
    Movie.reset();
    Window.reset();
    Start();
  }

  AboutBox& About() { return *Windows->aboutBox; }
  ConfigurationDialog& Configuration() { return *Windows->configurationDialog; }

  // A key pressed and released where the keyboard goes: the window's focus widget.
  static void PressKey(QWidget& window, Qt::Key key) {
    QWidget* target = window.focusWidget() != nullptr ? window.focusWidget() : &window;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
  }

  std::unique_ptr<AuxiliaryWindows> Windows;
};

}  // namespace tremolynx
