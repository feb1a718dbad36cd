/*
 * Checks cli::FormatProgress against fixed cases, each giving the run's figures, the terminal
 * width in columns and the exact line expected; a failing case is reported by its name.
 */
#include <gtest/gtest.h>

#include "cli/progress.h"

namespace {

// The figures read, in order, as pictures done, total, converted, failed and seconds elapsed, as
// the cases bear out: 12 done in 1.5 s gives 8.0 pictures/s.
struct FormatCase {
  const char* name;
  cli::ProgressFigures figures;
  // The line is kept under this width: at 10 columns "12/40 pictures" is cut to its first 9
  // characters.
  int columns;
  const char* line;
};

TEST(ProgressFormatTest, FieldsRateAndTimeLeft) {
  // As the columns shrink, whole fields go from the end first, and the first field is cut only
  // when nothing else fits; the rate keeps two significant figures, so 997 in 100 s (9.97/s) shows
  // as 10.
  const FormatCase cases[] = {
      {"before the first", {0, 40, 0, 0, 0.2}, 200, "0/40 pictures, 0 converted, 0 failed"},
      {"under way",
       {12, 40, 11, 1, 1.5},
       200,
       "12/40 pictures, 11 converted, 1 failed, 8.0 pictures/s, 0:04 left"},
      {"fast",
       {300, 1000, 300, 0, 10},
       200,
       "300/1000 pictures, 300 converted, 0 failed, 30 pictures/s, 0:24 left"},
      {"slow",
       {1, 10000, 1, 0, 2},
       200,
       "1/10000 pictures, 1 converted, 0 failed, 0.50 pictures/s, 5:33:18 left"},
      {"done", {40, 40, 39, 1, 5}, 200, "40/40 pictures, 39 converted, 1 failed, 8.0 pictures/s"},
      {"rounded up to ten",
       {997, 2000, 997, 0, 100},
       200,
       "997/2000 pictures, 997 converted, 0 failed, 10 pictures/s, 1:41 left"},
      {"just under ten",
       {97, 2000, 97, 0, 10},
       200,
       "97/2000 pictures, 97 converted, 0 failed, 9.7 pictures/s, 3:17 left"},
      {"an hour left",
       {1, 3606, 1, 0, 1},
       200,
       "1/3606 pictures, 1 converted, 0 failed, 1.0 pictures/s, 1:00:05 left"},
      {"narrow", {12, 40, 11, 1, 1.5}, 40, "12/40 pictures, 11 converted, 1 failed"},
      // The last column stays free: a terminal wraps a line that reaches it.
      {"one column short", {12, 40, 11, 1, 1.5}, 38, "12/40 pictures, 11 converted"},
      {"narrower", {12, 40, 11, 1, 1.5}, 20, "12/40 pictures"},
      {"narrowest", {12, 40, 11, 1, 1.5}, 10, "12/40 pic"},
  };
  for (const FormatCase& format : cases) {
    EXPECT_EQ(cli::FormatProgress(format.figures, format.columns), format.line) << format.name;
  }
}

}  // namespace
