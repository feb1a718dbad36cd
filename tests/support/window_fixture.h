#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dialogs.h"
#include "support/nobody.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

class QImage;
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

// The message box a folder run ends with.
inline constexpr char kBatchDone[] = "图片处理完毕!";

// The widget behind a control of the loaded window (nullptr when there is none).
QWidget* Widget(std::string_view control);
// The top-level main window widget, or nullptr.
QWidget* MainWindowWidget();

// The picture on the window's panel, as the panel's image is taken at its own size.
testpictures::Image PanelImage();

// The widget drawn on black, as it shows.
QImage Render(QWidget& widget);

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

}  // namespace testsupport
