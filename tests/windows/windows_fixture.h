#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <memory>

#include "support/program_fixture.h"
#include "windows/about_box.h"
#include "windows/auxiliary_windows.h"
#include "windows/configuration_dialog.h"

namespace tremolynx {

// The program on the virtual MIDI driver (three outputs, two inputs) with its settings in the
// test's folder, and the auxiliary windows hooked into it as the program does.
class WindowsFixture : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    Start();
  }

  void TearDown() override {
    windows_.reset();
    ProgramFixture::TearDown();
  }

  void Start() {
    Program::Options options;
    options.settings_path = folder_.filePath("config/config.xml");
    StartWindow(options);
    windows_ = std::make_unique<AuxiliaryWindows>(program_->Commands(), program_->Relay(),
                                                  program_->Components(), program_->AllowedSites());
  }

  // A new program on the same settings file, after the old one has ended.
  void Restart() {
    windows_.reset();
    movie_.reset();
    program_.reset();
    Start();
  }

  AboutBox& About() { return windows_->About(); }
  ConfigurationDialog& Configuration() { return windows_->Configuration(); }

  // A key pressed and released where the keyboard goes: the window's focus widget.
  static void PressKey(QWidget& window, Qt::Key key) {
    QWidget* target = window.focusWidget() != nullptr ? window.focusWidget() : &window;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
  }

  std::unique_ptr<AuxiliaryWindows> windows_;
};

}  // namespace tremolynx
