#include "tests/support/window_fixture.h"

#include <QDir>
#include <QTemporaryDir>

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
