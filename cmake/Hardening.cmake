# Debian's hardening for every object and program of the build, as dpkg-buildflags gives it to
# the distribution's own packages: fortified C library calls, stack protection, stack-clash
# protection, position-independent executables, and relocations resolved at start-up and then
# made read-only. These are properties of the whole build, as they are of a Debian package, so
# they are set for the directory tree rather than linked target by target. Debug builds (the
# sanitizer presets) go without fortification, which needs the optimiser and which
# AddressSanitizer does better.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(WIN32)
  # The Windows program: its stack guarded as on Linux, its sections made read-only and its image
  # placed at random by the linker's own Windows flags.
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  add_link_options(LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
else()
  add_compile_options(
    "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>"
    -fstack-protector-strong
    -fstack-clash-protection
    -Wformat
    -Werror=format-security)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
