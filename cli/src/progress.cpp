/*
 * Turns a run's figures into one line that fits the terminal and draws it on standard error,
 * overwriting it in place with a carriage return. Update draws at most once every 100 ms, Print
 * clears the line so a message stands on a line of its own, and Finish draws the last figures and
 * ends the line. drawn_ holds what is on screen, or is empty when nothing is; it decides the
 * throttle, the padding and the clearing.
 */
#include "cli/progress.h"
#include "console.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace cli {

namespace {

// "0:42", "12:05", "1:02:03".
std::string Clock(long long seconds) {
  char text[32];
  const long long hours = seconds / 3600;
  if (hours > 0) {
    (void)std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, seconds / 60 % 60,
                        seconds % 60);
  } else {
    (void)std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

// Three figures at most: "12", "8.4", "0.25"; 9.97 is "10", not "10.0".
std::string Rate(double perSecond) {
  char text[32];
  // With one decimal, 9.97 would print as "10.0", so no decimal is shown from 9.95 up; 0.5 lies
  // below 0.995 and prints as "0.50".
  const int decimals = perSecond >= 9.95 ? 0 : perSecond >= 0.995 ? 1 : 2;
  (void)std::snprintf(text, sizeof text, "%.*f", decimals, perSecond);
  return text;
}

void Write(std::string_view text) { WriteStandardError(text); }

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

std::string FormatProgress(const ProgressFigures& figures, int columns) {
  std::vector<std::string> fields{
      std::to_string(figures.done) + "/" + std::to_string(figures.total) + " pictures",
      std::to_string(figures.converted) + " converted",
      std::to_string(figures.failed) + " failed",
  };
  if (figures.done > 0 && figures.seconds > 0) {
    const double rate = figures.done / figures.seconds;
    fields.push_back(Rate(rate) + " pictures/s");
    if (figures.done < figures.total) {
      // For 40 of 100 done in 20 s the rate is 2, so the 60 left take 30 s and show as "0:30
      // left".
      const double left = (figures.total - figures.done) / rate;
      fields.push_back(Clock(static_cast<long long>(std::ceil(left))) + " left");
    }
  }
  const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
  std::string line;
  for (const std::string& field : fields) {
    const std::size_t length = line.empty() ? field.size() : line.size() + 2 + field.size();
    // The first field that does not fit ends the line, and every field after it is dropped with
    // it.
    if (length > room) break;
    line += line.empty() ? field : ", " + field;
  }
  // When even the first field is too wide, it is cut to the room, or to nothing when there is no
  // room.
  if (line.empty()) line = fields.front().substr(0, room);
  return line;
}

ProgressLine::ProgressLine(bool shown) : shown_(shown) {}

void ProgressLine::Update(const ProgressFigures& figures) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!drawn_.empty() && now - lastDrawn_ < kRedrawEvery) return;
  lastDrawn_ = now;
  Draw(figures);
}

void ProgressLine::Print(std::string_view line) {
  Clear();
  std::string text(line);
  text += '\n';
  Write(text);
}

void ProgressLine::Finish(const ProgressFigures& figures) {
  if (!shown_) return;
  Draw(figures);
  Write("\n");
  drawn_.clear();
}

// Spaces, not a terminal's escape codes, wipe what a longer line left: every terminal takes them.
void ProgressLine::Draw(const ProgressFigures& figures) {
  const std::string line = FormatProgress(figures, TerminalColumns());
  if (line == drawn_) return;
  std::string text = "\r" + line;
  // A line of 25 characters after one of 30 gets 5 spaces.
  if (line.size() < drawn_.size()) text.append(drawn_.size() - line.size(), ' ');
  Write(text);
  drawn_ = line;
}

void ProgressLine::Clear() {
  if (!shown_ || drawn_.empty()) return;
  std::string blank(drawn_.size() + 2, ' ');  // between two carriage returns
  blank.front() = '\r';
  blank.back() = '\r';
  Write(blank);
  drawn_.clear();
}

}  // namespace cli
