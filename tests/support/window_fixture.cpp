#include "tests/support/window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <stdexcept>

#include "engine/start_command.h"
#include "frame/program.h"
#include "platform/observe.h"
#include "platform/runtime.h"
#include "window/main_window.h"

namespace testsupport {

void MainWindowTest::SetUp() {
  static const platform::WindowDescription description =
      window::MainWindowDescription(engine::StartCommand);
  answers.messageBox = [this](std::string_view text) { messages.emplace_back(text); };
  platform::SetDialogAnswers(&answers);
  platform::UseWindowDescription(description);
  frame::State() = {};
  platform::LoadFirstWindow();
}

void MainWindowTest::TearDown() {
  platform::DestroyWindows();
  platform::SetDialogAnswers(nullptr);
  frame::State() = {};
}

QWidget* Widget(std::string_view control) { return platform::ControlWidget(control); }
QWidget* MainWindowWidget() { return platform::MainWindowWidget(); }

HangGuard::HangGuard(int seconds) : timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  QObject::connect(timer_.get(), &QTimer::timeout, [seconds] {
    ADD_FAILURE() << "still waiting for a window to close after " << seconds << " s";
    // Dialogs first, each closing ends its own event loop; then the windows.
    while (QWidget* modal = QApplication::activeModalWidget()) {
      if (!modal->close()) break;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
  });
  timer_->start(seconds * 1000);
}

HangGuard::~HangGuard() = default;

TempDir::TempDir() {
  std::string pattern = QDir::tempPath().toStdString() + "/trevanik-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Restore write permission first, so folders that a test made read-only go too.
  (void)std::system(("chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'").c_str());
}

}  // namespace testsupport
