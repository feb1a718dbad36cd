#include "jpeg_errors.h"

#include <cstring>

// jerror.h after jpeglib.h: it names the message codes that decide what a warning means.
#include <jerror.h>

namespace imaging {

using common::Error;
using common::Failure;

namespace {

ErrorManager& ManagerOf(j_common_ptr cinfo) { return *reinterpret_cast<ErrorManager*>(cinfo->err); }

void ErrorExit(j_common_ptr cinfo) { JumpOut(cinfo); }

// Nothing is ever printed; a failure shows in the result alone.
void OutputNothing(j_common_ptr) {}

// Stray bytes between header segments are harmless. Stray bytes after a scan's data mean that
// the decoder's reading of the scan ended before the data did: libjpeg checks Huffman codes one
// by one only near the end of the input, and elsewhere decodes a bad code as zero and carries on
// out of step, so a scan damaged in its middle shows only here. A few bytes are still let pass,
// since some encoders leave padding before the end marker.
constexpr int kStrayBytesAfterScan = 8;

// Warnings that mean the picture's data is damaged: libjpeg would fill the rest with grey and
// carry on, and a damaged file must never pass for a good one. Others, such as an unknown JFIF
// revision or a bad ICC segment, leave the pixels intact. Arithmetic-coded data is the one case
// no warning can catch: the format lets an encoder leave out the zero bytes that end a scan and
// has the decoder read zeros past a scan's data up to the next marker, so an arithmetic scan
// that stops early decodes, by the format's rule, as one whose remaining data was zeros.
bool IsDamage(j_common_ptr cinfo) {
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_TOO_MUCH_DATA: return true;
    case JWRN_EXTRANEOUS_DATA:
      return cinfo->is_decompressor &&
             reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > 0 &&
             cinfo->err->msg_parm.i[0] > kStrayBytesAfterScan;
    default: return false;
  }
}

// Level -1 is a warning; higher levels are trace messages.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  if (IsDamage(cinfo)) JumpOut(cinfo);
  ++cinfo->err->num_warnings;
}

}  // namespace

void JumpOut(j_common_ptr cinfo) {
  ErrorManager& error = ManagerOf(cinfo);
  if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY) error.failure = Failure::OutOfMemory;
  (*cinfo->err->format_message)(cinfo, error.reason);
  std::longjmp(error.jump, 1);
}

void JumpOutBecause(j_common_ptr cinfo, Failure failure, const char* reason) {
  ErrorManager& error = ManagerOf(cinfo);
  error.failure = failure;
  (void)std::snprintf(error.reason, sizeof error.reason, "%s", reason);  // cut to fit
  std::longjmp(error.jump, 1);
}

jpeg_error_mgr* UseErrorManager(ErrorManager& error, Failure failure) {
  error.failure = failure;
  error.reason[0] = '\0';
  jpeg_error_mgr* manager = jpeg_std_error(&error.manager);
  manager->error_exit = ErrorExit;
  manager->output_message = OutputNothing;
  manager->emit_message = EmitMessage;
  return manager;
}

Error ErrorOf(const ErrorManager& error) { return Error(error.failure, error.reason); }

}  // namespace imaging
