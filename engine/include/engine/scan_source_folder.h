#pragma once

#include <string>

namespace engine {

// Lists the *.jpg, *.jpeg and *.bmp files of one folder, in that order of patterns, into the
// program state's sourcePaths and sourceNames, replacing what they held.
void ScanSourceFolder(const std::string& folder);

}  // namespace engine
