# The compiler's warnings travel through one interface target that every target of the project
# links, so third-party code found with find_package never sees them. TREVANIK_WERROR (the ci
# presets) makes them errors.
add_library(trevanik_warnings INTERFACE)
target_compile_options(trevanik_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                       -Wno-sign-conversion)
if(TREVANIK_WERROR)
  target_compile_options(trevanik_warnings INTERFACE -Werror)
endif()
