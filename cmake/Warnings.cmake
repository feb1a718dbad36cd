# Warnings and sanitizers travel through one interface target that every target of the project
# links, so third-party code found with find_package never sees them.
add_library(trevanik_warnings INTERFACE)
target_compile_options(trevanik_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                       -Wno-sign-conversion)
if(TREVANIK_WERROR)
  target_compile_options(trevanik_warnings INTERFACE -Werror)
endif()
if(TREVANIK_SANITIZE)
  target_compile_options(trevanik_warnings INTERFACE -fsanitize=address,undefined
                         -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(trevanik_warnings INTERFACE -fsanitize=address,undefined)
endif()
