#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// Where a run stands.
struct ProgressFigures {
  int done = 0;  // pictures converted or failed so far
  int total = 0;
  int converted = 0;
  int failed = 0;
  double seconds = 0;  // since the run started
};

// The progress line, "12/40 pictures, 11 converted, 1 failed, 8.4 pictures/s, 0:03 left", in at
// most `columns` - 1 characters (a character in the last column would make some terminals wrap):
// the fields at its end are left out, as many as need be. The speed and the time left come once
// a picture is done; the time left goes once all are.
std::string FormatProgress(const ProgressFigures& figures, int columns);

// The progress line on a terminal, redrawn in place as the run goes. A line printed through it
// (a failure) clears it first, and the next Update draws it again under that line at once. When
// it is not shown, those lines are printed and nothing else is.
class ProgressLine {
 public:
  explicit ProgressLine(bool shown);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws the figures, at most ten times a second but right after a printed line: a terminal
  // that takes a line for every small picture would slow the run down.
  void Update(const ProgressFigures& figures);
  // Prints one line of its own, such as a failure, on standard error.
  void Print(std::string_view line);
  // Draws the figures one last time and leaves them on their line.
  void Finish(const ProgressFigures& figures);

 private:
  void Draw(const ProgressFigures& figures);
  void Clear();

  bool shown_;
  std::string drawn_;  // the line on the screen, empty when there is none
  std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace cli
