#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dialogs.h"

class QTimer;
class QWidget;

namespace testsupport {

// Loads the real main window (Start bound to the real Start command) for one test, answers its
// message boxes by recording their texts, and destroys it afterwards.
class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Message box texts shown so far.
  std::vector<std::string> messages;
  platform::DialogAnswers answers;
};

// The widget behind a control of the loaded window (nullptr when there is none).
QWidget* Widget(std::string_view control);
// The top-level main window widget, or nullptr.
QWidget* MainWindowWidget();

// For a test that waits in an event loop for a window or dialog to close (Esc, say): when it
// still waits after `seconds`, the test fails and every window and dialog is closed, which ends
// the wait, so that a broken close fails in seconds instead of hanging until CTest gives up.
class HangGuard {
 public:
  explicit HangGuard(int seconds = 10);
  ~HangGuard();
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::unique_ptr<QTimer> timer_;
};

// A fresh empty folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace testsupport
