// Runs the real Start command in batch mode on a folder, offscreen, with the final message box
// answered, and prints the time per picture and the peak memory.
//
//   trevanik-batch SOURCE TARGET WIDTH HEIGHT [RUNS]
//
// Each run converts every picture of SOURCE into TARGET (the same work every time: nothing is
// kept between runs). Output, one line:
//   pictures=N runs=R ms_per_picture_median=.. min=.. max=.. peak_rss_kib=.. status="..."

#include <sys/resource.h>

#include <QAbstractButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/start_command.h"
#include "frame/program.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/observe.h"
#include "platform/runtime.h"
#include "window/main_window.h"

namespace {

std::string gSource, gTarget, gWidth, gHeight;
int gRuns = 1;
int gExit = 0;

int BatchStartUp() {
  platform::InitialiseRunTime();
  platform::RegisterExitRoutine(frame::ExitRoutine);
  platform::LoadFirstWindow();
  std::vector<std::string> messages;
  platform::DialogAnswers answers;
  answers.messageBox = [&messages](std::string_view text) { messages.emplace_back(text); };
  platform::SetDialogAnswers(&answers);

  platform::WriteText(window::编辑框_宽度, gWidth);
  platform::WriteText(window::编辑框_高度, gHeight);
  platform::WriteText(window::编辑框_多_源, gSource);
  platform::WriteText(window::编辑框_多_后, gTarget);
  // Switch to batch mode as a click on the radio box does.
  static_cast<QAbstractButton*>(platform::ControlWidget(window::单选框2))->click();

  std::vector<double> perPicture;
  std::size_t pictures = 0;
  for (int run = 0; run < gRuns; ++run) {
    messages.clear();
    const auto start = std::chrono::steady_clock::now();
    engine::StartCommand();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    pictures = frame::State().sourcePaths.size();
    if (messages.size() != 1 || messages.front() != "图片处理完毕!") {
      std::fprintf(stderr, "the run did not end with its final message\n");
      gExit = 1;
    }
    perPicture.push_back(pictures == 0 ? 0.0 : ms / static_cast<double>(pictures));
  }
  std::sort(perPicture.begin(), perPicture.end());
  rusage usage{};
  (void)getrusage(RUSAGE_SELF, &usage);  // cannot fail for RUSAGE_SELF
  std::printf("pictures=%zu runs=%d ms_per_picture_median=%.2f min=%.2f max=%.2f peak_rss_kib=%ld status=\"%s\"\n",
              pictures, gRuns, perPicture[perPicture.size() / 2], perPicture.front(),
              perPicture.back(), usage.ru_maxrss, platform::ReadText(window::透明标签7).c_str());
  platform::SetDialogAnswers(nullptr);
  platform::DestroyWindows();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s SOURCE TARGET WIDTH HEIGHT [RUNS]\n", argv[0]);
    return 2;
  }
  gSource = argv[1];
  gTarget = argv[2];
  gWidth = argv[3];
  gHeight = argv[4];
  gRuns = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static const platform::WindowDescription description =
      window::MainWindowDescription(engine::StartCommand);
  const int status = platform::RunProgram(argc, argv, description, BatchStartUp);
  return status != 0 ? status : gExit;
}
