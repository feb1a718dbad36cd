#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace testsupport {

// libjpeg's errors as a jump back to the caller, for the tests, benchmarks and fuzzers that call
// libjpeg themselves (its own handling would end the process), with no message printed:
//
//   JpegErrorJump error;
//   cinfo.err = error.Manager();
//   if (setjmp(error.jump)) { jpeg_destroy_decompress(&cinfo); return false; }
//
// Only plain data may live in the frame that sets the jump: it skips every destructor.
struct JpegErrorJump {
  jpeg_error_mgr manager;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;

  // With `warningsFail`, a warning jumps too: damaged data, which libjpeg would fill in with grey
  // and go past.
  jpeg_error_mgr* Manager(bool warningsFail = false) {
    jpeg_std_error(&manager);
    manager.error_exit = Jump;
    manager.output_message = [](j_common_ptr) {};
    if (warningsFail) {
      manager.emit_message = [](j_common_ptr cinfo, int level) {
        if (level < 0) Jump(cinfo);
      };
    }
    return &manager;
  }

 private:
  [[noreturn]] static void Jump(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorJump*>(cinfo->err)->jump, 1);
  }
};

}  // namespace testsupport
