// Runs the real Start command in batch mode on a folder, offscreen, with the final message box
// answered, and prints the time per picture and the peak memory.
//
//   trevanik-batch [--each | --step] SOURCE TARGET WIDTH HEIGHT [RUNS]
//
// Each run converts every picture of SOURCE into TARGET (the same work every time: nothing is
// kept between runs). Output, one line:
//   pictures=N runs=R ms_per_picture_median=.. min=.. max=.. cpu_ms_per_picture_median=..
//   peak_rss_kib=.. status="..."
// (the CPU time is the user and system time of all the program's threads during the runs.)
// With --each, that line is preceded by one line for every status line the run showed while it
// let events through, status="...", and one for every message box, message="...", in order, so
// that a test driving this program can check the counts picture by picture. With --step, as
// --each, and after each status line the run waits for one byte on its standard input before it
// goes on (to the end, once the input is closed): a test then knows how far the run has come.
// The byte 'q' closes the window instead, as its close button does.

#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/start_command.h"
#include "frame/program.h"
#include "observe.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/runtime.h"
#include "support/cpu_time.h"
#include "support/headless.h"
#include "window/names.h"

namespace {

std::string gSource, gTarget, gWidth, gHeight;
int gRuns = 1;
int gExit = 0;
bool gEach = false;
bool gStep = false;

// The run lets events through after every picture; a timer due at once fires there, and sees
// the status line of the picture just finished.
class StatusPrinter {
 public:
  StatusPrinter() {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const std::string status = platform::ReadText(window::透明标签7);
      if (status == last_) return;
      last_ = status;
      std::printf("status=\"%s\"\n", status.c_str());
      (void)std::fflush(stdout);  // a pipe is read as the run goes; nothing to do if it is gone
      if (gStep) AwaitGoAhead();
    });
  }
  void Start() {
    last_ = platform::ReadText(window::透明标签7);
    timer_.start();
  }
  void Stop() { timer_.stop(); }

 private:
  static void AwaitGoAhead() {
    char go = 0;
    ssize_t got = 0;
    while ((got = ::read(STDIN_FILENO, &go, 1)) < 0 && errno == EINTR) {}
    if (got <= 0) gStep = false;
    if (got == 1 && go == 'q') platform::MainWindowWidget()->close();
  }

  QTimer timer_;
  std::string last_;
};

int BatchStartUp() {
  platform::InitialiseRunTime();
  platform::RegisterExitRoutine(frame::ExitRoutine);
  platform::LoadFirstWindow();
  std::vector<std::string> messages;
  platform::DialogAnswers answers;
  answers.messageBox = [&messages](std::string_view text) {
    messages.emplace_back(text);
    if (gEach) std::printf("message=\"%.*s\"\n", static_cast<int>(text.size()), text.data());
  };
  platform::SetDialogAnswers(&answers);

  platform::WriteText(window::编辑框_宽度, gWidth);
  platform::WriteText(window::编辑框_高度, gHeight);
  platform::WriteText(window::编辑框_多_源, gSource);
  platform::WriteText(window::编辑框_多_后, gTarget);
  // Switch to batch mode as a click on the radio box does.
  static_cast<QAbstractButton*>(platform::ControlWidget(window::单选框2))->click();
  // A user sees the window drawn before clicking Start; drawing it the first time loads the
  // fonts, which is no part of a run.
  (void)platform::ProcessPendingEvents();

  std::vector<double> perPicture;
  std::vector<double> cpuPerPicture;
  std::size_t pictures = 0;
  StatusPrinter printer;
  for (int run = 0; run < gRuns; ++run) {
    messages.clear();
    if (gEach) printer.Start();
    const double cpuStart = CpuMs();
    const auto start = std::chrono::steady_clock::now();
    engine::StartCommand();
    printer.Stop();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpuMs = CpuMs() - cpuStart;
    pictures = frame::State().sourcePaths.size();
    if (messages.size() != 1 || messages.front() != "图片处理完毕!") {
      std::fprintf(stderr, "the run did not end with its final message\n");
      gExit = 1;
    }
    perPicture.push_back(pictures == 0 ? 0.0 : ms / static_cast<double>(pictures));
    cpuPerPicture.push_back(pictures == 0 ? 0.0 : cpuMs / static_cast<double>(pictures));
  }
  std::sort(perPicture.begin(), perPicture.end());
  std::sort(cpuPerPicture.begin(), cpuPerPicture.end());
  rusage usage{};
  (void)getrusage(RUSAGE_SELF, &usage);  // cannot fail for RUSAGE_SELF
  std::printf(
      "pictures=%zu runs=%d ms_per_picture_median=%.2f min=%.2f max=%.2f "
      "cpu_ms_per_picture_median=%.2f peak_rss_kib=%ld status=\"%s\"\n",
      pictures, gRuns, perPicture[perPicture.size() / 2], perPicture.front(), perPicture.back(),
      cpuPerPicture[cpuPerPicture.size() / 2], usage.ru_maxrss,
      platform::ReadText(window::透明标签7).c_str());
  platform::SetDialogAnswers(nullptr);
  platform::DestroyWindows();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && (std::strcmp(argv[1], "--each") == 0 || std::strcmp(argv[1], "--step") == 0)) {
    gEach = true;
    gStep = std::strcmp(argv[1], "--step") == 0;
    first = 2;
  }
  if (argc - first < 4) {
    std::fprintf(stderr, "usage: %s [--each | --step] SOURCE TARGET WIDTH HEIGHT [RUNS]\n",
                 argv[0]);
    return 2;
  }
  gSource = argv[first];
  gTarget = argv[first + 1];
  gWidth = argv[first + 2];
  gHeight = argv[first + 3];
  gRuns = argc - first > 4 ? std::max(1, std::atoi(argv[first + 4])) : 1;
  const int status = testsupport::RunOffscreen(argc, argv, engine::StartCommand, BatchStartUp);
  return status != 0 ? status : gExit;
}
