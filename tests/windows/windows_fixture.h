#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <memory>

#include "support/form_fixture.h"
#include "windows/auxiliary_windows.h"
#include "windows/form3.h"
#include "windows/form5.h"

namespace tremolynx {

// The main window on the virtual MIDI driver (three outputs, two inputs) with its settings in the
// test's folder, and the auxiliary windows hooked into it as the program does.
class WindowsFixture : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    Start();
  }

  void TearDown() override {
    Windows.reset();
    FormFixture::TearDown();
  }

  void Start() {
    TForm1::Options options;
    options.SettingsPath = Folder.filePath("config/config.xml");
    StartForm(options);
    Windows = std::make_unique<TAuxiliaryWindows>(*Form);
  }

  // A new program on the same settings file, after the old one has ended.
  void Restart() {
    Windows.reset();
    Movie.reset();
    Form.reset();
    Start();
  }

  TForm3& Form3() { return *Windows->Form3; }
  TForm5& Form5() { return *Windows->Form5; }

  // A key pressed and released where the keyboard goes: the window's focus widget.
  static void PressKey(QWidget& window, Qt::Key key) {
    QWidget* target = window.focusWidget() != nullptr ? window.focusWidget() : &window;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
  }

  std::unique_ptr<TAuxiliaryWindows> Windows;
};

}  // namespace tremolynx
