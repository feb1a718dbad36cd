#include "platform/runtime.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTranslator>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <new>

#include "dialog_seam.h"
#include "observe.h"
#include "qt_text.h"
#include "window_impl.h"
#include "xp_style.h"

namespace platform {

namespace {

QtMessageHandler gQtMessages = nullptr;  // Qt's own, while the application is made

// Qt ends the process with an abort, and a core file, when the window has nowhere to go: no
// display over ssh or in a container. The window cannot be created, which ends the process as a
// run-time error does, with the reason where a terminal's user sees it. At once: the application
// is half made.
void EndWhenNoDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (gQtMessages != nullptr) gQtMessages(type, context, message);
    return;
  }
  std::fputs(
      "trevanik: the window cannot be shown (Qt's reason is above: most often, no "
      "display); to convert from a terminal, give --width and --height (see trevanik "
      "--help)\n",
      stderr);
  std::_Exit(-1);
}

struct RunTime {
  int* argc = nullptr;
  char** argv = nullptr;
  const WindowDescription* mainWindow = nullptr;
  std::unique_ptr<QApplication> application;  // only when the run time made it
  Handler exitRoutine = nullptr;
  int exitRoutineRuns = 0;
};

RunTime& Current() {
  static RunTime runTime;
  return runTime;
}

// The program's message box: its caption, one OK button, no icon anywhere.
void ShowBox(std::string_view caption, std::string_view text) {
  QMessageBox box;
  box.setWindowTitle(ToQString(caption));
  box.setText(ToQString(text));
  box.setIcon(QMessageBox::NoIcon);
  QPushButton* ok = box.addButton(QMessageBox::Ok);
  ok->setIcon(QIcon());
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

// Who the program is to the desktop. The desktop file name is the launcher entry's name without
// ".desktop": the window system matches windows to the launcher and its icon by it (the
// Wayland app id, and on X11 together with the window class).
void SetApplicationIdentity() {
  QCoreApplication::setApplicationName(QStringLiteral("Trevanik"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TREVANIK_VERSION));
  QCoreApplication::setOrganizationDomain(QStringLiteral("trevanik.example.org"));
  QGuiApplication::setDesktopFileName(QStringLiteral(TREVANIK_APP_ID));
}

// Qt's own texts, in the file dialog, the folder browser and the message boxes' buttons, in
// Simplified Chinese like the rest of the window, whatever the user's locale. Without the
// translation files they stay in English.
void SpeakChinese() {
  static QPointer<QTranslator> installed;  // goes with the application that owns it
  if (installed != nullptr) return;
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QStringLiteral("qtbase_zh_CN"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator)) {
    installed = translator;
  } else {
    delete translator;
  }
}

// Runs a handler of the program; exhausted memory inside it is the run time's error.
void RunHandler(Handler handler) {
  try {
    handler();
  } catch (const std::bad_alloc&) {
    RunTimeError("内存不足。");
  }
}

}  // namespace

void UsePictureHeap() {
#ifdef __GLIBC__
  // A batch reads and frees a picture file of some megabytes per picture, on threads of its own.
  // By default the C library maps each such block afresh and gives it back when freed, so every
  // picture pays for thousands of page faults and for pages cleared by the system; kept in the
  // heap, the memory of one picture serves the next. What is kept stays bounded by the largest
  // pictures in flight, however long the batch. One heap for every thread: a picture may be read
  // on one thread, decoded on another and freed on a third, and a heap per thread would keep the
  // freed blocks of each apart (12 MB more at the peak of a batch of 12 MP pictures); the few
  // large blocks a picture takes never make the threads wait on each other for long.
  (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);  // a hint: the defaults work too
  (void)::mallopt(M_TRIM_THRESHOLD, 128 << 20);
  (void)::mallopt(M_ARENA_MAX, 1);
#endif
}

int RunProgram(int& argc, char** argv, const WindowDescription& mainWindow, int (*startUp)()) {
  UsePictureHeap();
  RunTime& runTime = Current();
  runTime.argc = &argc;
  runTime.argv = argv;
  UseWindowDescription(mainWindow);
  const int status = startUp();
  if (runTime.exitRoutine != nullptr) {
    const Handler routine = runTime.exitRoutine;
    runTime.exitRoutine = nullptr;  // at most once
    ++runTime.exitRoutineRuns;
    routine();
  }
  DestroyWindows();
  runTime.application.reset();
  return status;
}

void UseWindowDescription(const WindowDescription& mainWindow) {
  Current().mainWindow = &mainWindow;
}

void InitialiseRunTime() {
  RunTime& runTime = Current();
  if (QCoreApplication::instance() == nullptr) {
    static int noArgumentCount = 1;
    static char programName[] = "trevanik";
    static char* noArguments[] = {programName, nullptr};
    const bool given = runTime.argc != nullptr && runTime.argv != nullptr;
    gQtMessages = qInstallMessageHandler(EndWhenNoDisplay);
    runTime.application = std::make_unique<QApplication>(given ? *runTime.argc : noArgumentCount,
                                                         given ? runTime.argv : noArguments);
    (void)qInstallMessageHandler(gQtMessages);
  }
  SetApplicationIdentity();
  SpeakChinese();
  // Relative paths typed by the user are taken from the folder that holds the program file.
  (void)QDir::setCurrent(QCoreApplication::applicationDirPath());
}

void RegisterExitRoutine(Handler routine) { Current().exitRoutine = routine; }

void LoadFirstWindow() {
  const WindowDescription* description = Current().mainWindow;
  QWidget* window =
      description == nullptr ? nullptr : detail::CreateWindowFrom(*description, RunHandler);
  if (window == nullptr) RunTimeError("无法创建主窗口。");
  if (description->created != nullptr) description->created();
  // Centred by the outer size: left = (screen width - outer width) / 2, integer division.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    window->move(area.left() + (area.width() - description->outerWidth) / 2,
                 area.top() + (area.height() - description->outerHeight) / 2);
  }
  window->show();
}

void RunMessageLoop() {
  if (MainWindowWidget() == nullptr || detail::MainWindowClosed()) return;
  QApplication::setQuitOnLastWindowClosed(true);
  QApplication::exec();
}

bool ProcessPendingEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return detail::MainWindowClosed();
}

void DestroyWindows() { detail::DestroyMainWindow(); }

void ShowMessageBox(std::string_view text) {
  const DialogAnswers* answers = InstalledAnswers();
  if (answers != nullptr && answers->messageBox) {
    answers->messageBox(text);
    return;
  }
  ShowBox("信息：", text);
}

void RunTimeError(std::string_view text) {
  const DialogAnswers* answers = InstalledAnswers();
  if (answers != nullptr && answers->messageBox) {
    answers->messageBox(text);
  } else if (QCoreApplication::instance() != nullptr) {
    ShowBox("运行时错误", text);
  }
  std::exit(-1);
}

int SwitchOnXpLook(int scheme) {
  if (scheme != 1) return 0;
  InstallFlatLook();
  return 1;
}

int ExitRoutineRuns() { return Current().exitRoutineRuns; }

}  // namespace platform
