#pragma once

#include <sys/types.h>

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

// While it lives, a process run by root acts as the user nobody, with no group of root's, so
// that a run gone wrong cannot write where the test has not let that user write: not at the root
// of the file system, which a folder text emptied during a run names. Other users keep their
// own rights. A test whose run could name the root skips when RootIsWritable() holds all the same.
class ActingAsNobody {
 public:
  static constexpr uid_t kNobody = 65534;

  ActingAsNobody();
  ~ActingAsNobody();
  ActingAsNobody(const ActingAsNobody&) = delete;
  ActingAsNobody& operator=(const ActingAsNobody&) = delete;

  static bool RootIsWritable();

 private:
  bool wasRoot_ = false;
  bool acting_ = false;  // whether every step to the user nobody was taken
  gid_t group_ = 0;
  std::vector<gid_t> groups_;
};

}  // namespace testsupport
