# The sanitizers travel through an interface target of their own, which every target of the
# project links but the fault shim: a library preloaded into another program must not bring a
# runtime of its own.
#
# - TREVANIK_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer (the sanitize presets).
# - TREVANIK_SANITIZE_THREADS: ThreadSanitizer (the tsan preset), which cannot be combined with
#   AddressSanitizer.
# - TREVANIK_FUZZ: the same as TREVANIK_SANITIZE, with every object instrumented for libFuzzer;
#   fuzz/ links the fuzzer itself into its programs. Needs clang.
add_library(trevanik_sanitizers INTERFACE)
if(TREVANIK_SANITIZE_THREADS AND (TREVANIK_SANITIZE OR TREVANIK_FUZZ))
  message(FATAL_ERROR "TREVANIK_SANITIZE_THREADS cannot be combined with TREVANIK_SANITIZE or TREVANIK_FUZZ")
endif()
if(TREVANIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "TREVANIK_FUZZ needs clang 16 or later: -DCMAKE_CXX_COMPILER=clang++-16")
  endif()
  target_compile_options(trevanik_sanitizers INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(trevanik_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(TREVANIK_SANITIZE)
  target_compile_options(trevanik_sanitizers INTERFACE -fsanitize=address,undefined
                         -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(trevanik_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(TREVANIK_SANITIZE_THREADS)
  target_compile_options(trevanik_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(trevanik_sanitizers INTERFACE -fsanitize=thread)
endif()

