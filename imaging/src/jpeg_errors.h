#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "common/error.h"

// Private to the imaging library: how its JPEG reader and writer take libjpeg's errors.
namespace imaging {

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to the
// routine that set `jump`. Those routines hold only plain data in their frames, so the jump
// skips no destructor. What went wrong is kept here for the routine's caller to turn into an
// Error.
struct ErrorManager {
  jpeg_error_mgr manager;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  common::Failure failure;       // what a failure of libjpeg's own means for this routine
  char reason[JMSG_LENGTH_MAX];  // libjpeg's message, or the program's own
};

// Ends the work of `cinfo` at its routine's setjmp, keeping libjpeg's message as the reason.
[[noreturn]] void JumpOut(j_common_ptr cinfo);

// Ends the work of `cinfo` at its routine's setjmp for a reason of the program's own.
[[noreturn]] void JumpOutBecause(j_common_ptr cinfo, common::Failure failure, const char* reason);

// Sets up `error` so that nothing is ever printed, a fatal error or a warning that means damaged
// data jumps out, and other warnings are counted. A fatal error of libjpeg's own is `failure`,
// unless memory ran out.
jpeg_error_mgr* UseErrorManager(ErrorManager& error, common::Failure failure);

// The Error that the jump out left in `error`.
common::Error ErrorOf(const ErrorManager& error);

// libjpeg keeps the whole coefficient buffer of a progressive file in memory: 2 bytes a sample,
// about 805 MB for a 4:2:0 picture at kMaxPicturePixels. 1 GiB holds that and stops a file whose
// tables ask for more; without a backing store libjpeg then fails instead of allocating.
constexpr long kMaxJpegMemory = 1L << 30;

// Rows handed to libjpeg per call: one call can then fill a whole band of MCU rows.
constexpr int kRowsPerCall = 16;

}  // namespace imaging
