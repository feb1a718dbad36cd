#pragma once

#include <new>
#include <system_error>
#include <type_traits>
#include <utility>

// Private to the imaging library: its one answer to running short of memory, or of threads.
namespace imaging {

// Runs `work` and gives what it gives; when memory or a thread cannot be had on the way, gives an
// empty result instead, as if the work had never been tried. The library's optional extras all
// answer a shortage this way and nothing further throws: a picture read ahead is read again in
// turn when it is needed, and a colour profile that cannot be read is passed over, the picture
// taken as sRGB.
template <typename Work>
std::invoke_result_t<Work> NothingWhenShort(Work&& work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (const std::bad_alloc&) {
    return {};
  } catch (const std::system_error&) {  // no thread to be had
    return {};
  }
}

}  // namespace imaging
