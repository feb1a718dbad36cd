#include "tests/support/window_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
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
  namespace fs = std::filesystem;
  // Each folder is opened up before it is entered, so that folders a test made unreadable or
  // read-only go too; links are never followed. What cannot be removed stays: a destructor has
  // no one to tell.
  std::error_code error;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  for (fs::recursive_directory_iterator entry(path_, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    if (entry->symlink_status(ignored).type() == fs::file_type::directory) {
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, error);
}

ActingAsNobody::ActingAsNobody() : wasRoot_(::geteuid() == 0) {
  if (!wasRoot_) return;
  group_ = ::getegid();
  const int count = ::getgroups(0, nullptr);
  groups_.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count > 0 && ::getgroups(count, groups_.data()) != count) groups_.clear();
  // The groups first, while this process may still change them. Where a step fails, the test's
  // check of the root tells.
  acting_ = ::setgroups(0, nullptr) == 0 && ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
}

ActingAsNobody::~ActingAsNobody() {
  if (!wasRoot_) return;
  // The real and the saved user are still root, which may take everything back.
  if (::seteuid(0) != 0 || ::setegid(group_) != 0 || ::setgroups(groups_.size(), groups_.data()) != 0) {
    ADD_FAILURE() << "this process cannot act as root again";
  }
}

bool ActingAsNobody::RootIsWritable() { return ::faccessat(AT_FDCWD, "/", W_OK, AT_EACCESS) == 0; }

}  // namespace testsupport
