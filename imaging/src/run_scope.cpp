/*
 * Tracks the innermost live RunScope in one process-wide pointer: each new scope becomes current
 * and remembers the one it hides, which its destructor restores, so scopes must end in the reverse
 * order of their start.
 */
#include "imaging/run_scope.h"

#include "common/error.h"
#include "imaging/read_ahead.h"

namespace imaging {

using common::Result;

namespace {

RunScope* gCurrent = nullptr;

}  // namespace

RunScope::RunScope()
    : outer_(gCurrent), kept_(std::make_shared<KeptMappings>()), readAhead_(kept_) {
  gCurrent = this;
}

RunScope::~RunScope() { gCurrent = outer_; }

RunScope* RunScope::Current() { return gCurrent; }

void RunScope::ReadAheadFrom(std::span<const std::string> upcoming, DrawnSize drawnSize,
                             std::optional<JpegSettings> encodeAs) {
  readAhead_.ReadAheadFrom(upcoming, drawnSize, encodeAs, &files_);
}

}  // namespace imaging
