#include "platform/runtime.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <uxtheme.h>

#include <cstdlib>
#include <new>
#include <string>

#include "dialog_seam.h"
#include "wide_text.h"
#include "window_impl.h"

namespace platform {

namespace {

struct RunTime {
  const WindowDescription* mainWindow = nullptr;
  Handler exitRoutine = nullptr;
  bool comReady = false;
};

RunTime& Current() {
  static RunTime runTime;
  return runTime;
}

// Runs a handler of the program; exhausted memory inside it is the run time's error. Nothing is
// let through to the system's code that called the window procedure.
void RunHandler(Handler handler) {
  try {
    handler();
  } catch (const std::bad_alloc&) {
    RunTimeError("内存不足。");
  }
}

// The folder that holds the program file, however long its path.
std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // cut short: ask again with more room
  }
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  // A drive's root keeps its separator ("C:\"), as the system spells it.
  path.resize(separator == 2 && path[1] == L':' ? separator + 1 : separator);
  return path;
}

// The main window while it is shown, for the boxes it owns.
HWND ShownMainWindow() {
  const detail::LoadedWindow& loaded = detail::Loaded();
  return loaded.window != nullptr && !loaded.closed && ::IsWindowVisible(loaded.window)
             ? loaded.window
             : nullptr;
}

}  // namespace

int RunProgram(int& argc, char** argv, const WindowDescription& mainWindow, int (*startUp)()) {
  (void)argc;  // the command line is read by the program before; the window needs none of it
  (void)argv;
  UsePictureHeap();
  RunTime& runTime = Current();
  UseWindowDescription(mainWindow);
  const int status = startUp();
  if (runTime.exitRoutine != nullptr) {
    const Handler routine = runTime.exitRoutine;
    runTime.exitRoutine = nullptr;  // at most once
    routine();
  }
  DestroyWindows();
  if (runTime.comReady) {
    ::CoUninitialize();
    runTime.comReady = false;
  }
  return status;
}

void UseWindowDescription(const WindowDescription& mainWindow) {
  Current().mainWindow = &mainWindow;
}

void InitialiseRunTime() {
  RunTime& runTime = Current();
  // The system's file dialogs and the screen readers' annotations are COM objects of this
  // thread's apartment.
  if (!runTime.comReady) {
    runTime.comReady =
        SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  }
  // The common controls' classes, the progress bar's among them, before any window is made.
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  (void)::InitCommonControlsEx(&classes);  // the standard classes exist in any case
  // Relative paths typed by the user are taken from the folder that holds the program file.
  const std::wstring folder = ProgramFolder();
  if (!folder.empty()) (void)::SetCurrentDirectoryW(folder.c_str());  // stays where it was
}

void RegisterExitRoutine(Handler routine) { Current().exitRoutine = routine; }

void LoadFirstWindow() {
  const WindowDescription* description = Current().mainWindow;
  HWND window =
      description == nullptr ? nullptr : detail::CreateWindowFrom(*description, RunHandler);
  if (window == nullptr) RunTimeError("无法创建主窗口。");
  if (description->created != nullptr) description->created();
  // Centred by the outer size: left = (screen width - outer width) / 2, integer division.
  const int left = (::GetSystemMetrics(SM_CXSCREEN) - description->outerWidth) / 2;
  const int top = (::GetSystemMetrics(SM_CYSCREEN) - description->outerHeight) / 2;
  (void)::SetWindowPos(window, nullptr, left, top, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);  // a window of ours
  (void)::ShowWindow(window, SW_SHOW);                               // was it visible
  (void)::UpdateWindow(window);                                      // a window of ours
  (void)::SetForegroundWindow(window);  // the system may refuse; it then flashes the button
}

void RunMessageLoop() {
  if (detail::MainWindowClosed()) return;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (detail::HandleWindowKey(message)) continue;
    (void)::TranslateMessage(&message);  // whether it made a character
    (void)::DispatchMessageW(&message);  // the window procedure's result
  }
}

bool ProcessPendingEvents() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Left waiting for the message loop that the program returns to.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (detail::HandleWindowKey(message)) continue;
    (void)::TranslateMessage(&message);  // whether it made a character
    (void)::DispatchMessageW(&message);  // the window procedure's result
  }
  return detail::MainWindowClosed();
}

void DestroyWindows() { detail::DestroyMainWindow(); }

void ShowMessageBox(std::string_view text) {
  const DialogAnswers* answers = InstalledAnswers();
  if (answers != nullptr && answers->messageBox) {
    answers->messageBox(text);
    return;
  }
  // One OK button and no icon; owned by the main window, which it disables while it is open, or
  // modal for every window of the thread when there is none to own it.
  HWND owner = ShownMainWindow();
  (void)::MessageBoxW(owner, common::Widen(text).c_str(), L"信息：",
                      MB_OK | (owner != nullptr ? MB_APPLMODAL : MB_TASKMODAL));  // always OK
}

void RunTimeError(std::string_view text) {
  const DialogAnswers* answers = InstalledAnswers();
  if (answers != nullptr && answers->messageBox) {
    answers->messageBox(text);
  } else {
    (void)::MessageBoxW(ShownMainWindow(), common::Widen(text).c_str(), L"运行时错误",
                        MB_OK | MB_ICONERROR | MB_TASKMODAL);  // always OK
  }
  std::exit(-1);
}

// The look is the system's own controls in their current visual style, which the program's
// manifest asks for (common controls 6). Scheme 1 makes sure it is on for the windows that exist
// and for every later one; the controls take it up at once.
int SwitchOnXpLook(int scheme) {
  if (scheme != 1) return 0;
  ::SetThemeAppProperties(STAP_ALLOW_NONCLIENT | STAP_ALLOW_CONTROLS | STAP_ALLOW_WEBCONTENT);
  for (const auto& [window, control] : detail::Loaded().byWindow) {
    (void)::SendMessageW(window, WM_THEMECHANGED, 0, 0);  // nothing to answer
  }
  return 1;
}

}  // namespace platform
