# Installs the program where a Linux desktop looks for it: the executable, its launcher entry,
# its icon in the hicolor theme (48 and 16 pixels, and scalable), its AppStream metadata, its
# manual page, its bash completion, and the copyright file and changelog under
# share/doc/trevanik. Included from the
# top CMakeLists.txt once the trevanik target exists.
include(GNUInstallDirs)

set(trevanik_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(trevanik_metainfo_id org.example.trevanik)

install(TARGETS trevanik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${trevanik_packaging}/${TREVANIK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${trevanik_packaging}/icons/hicolor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        FILES_MATCHING PATTERN "trevanik.png" PATTERN "trevanik.svg")
install(FILES ${trevanik_packaging}/${trevanik_metainfo_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${trevanik_packaging}/trevanik.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME trevanik)
install(FILES ${trevanik_packaging}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The changelog's newest entry and the metainfo's newest release name the version being built,
# so that a version bump cannot ship with an older changelog or release list.
file(STRINGS ${trevanik_packaging}/changelog trevanik_changelog_top LIMIT_COUNT 1)
if(NOT trevanik_changelog_top MATCHES "^trevanik \\(([^)-]+)-([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog does not start with an entry \"trevanik (VERSION-REVISION)\"")
endif()
if(NOT CMAKE_MATCH_1 VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog's newest entry is ${CMAKE_MATCH_1}, the project is "
                      "${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()
set(TREVANIK_DEBIAN_REVISION ${CMAKE_MATCH_2})
file(READ ${trevanik_packaging}/${trevanik_metainfo_id}.metainfo.xml trevanik_metainfo)
if(NOT trevanik_metainfo MATCHES "<release version=\"([^\"]+)\"" OR
   NOT CMAKE_MATCH_1 VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "the newest <release> of packaging/${trevanik_metainfo_id}.metainfo.xml is "
                      "not ${PROJECT_VERSION}: add it")
endif()

# The manual page and the changelog are installed compressed, without a time stamp in the gzip
# header, so that the same sources give the same bytes.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
foreach(pair "trevanik.1;trevanik.1.gz" "changelog;changelog.Debian.gz")
  list(GET pair 0 source)
  list(GET pair 1 compressed)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${trevanik_packaging}/${source})
  execute_process(COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${trevanik_packaging}/${source}
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/${compressed}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/packaging/trevanik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${trevanik_packaging}/lintian/trevanik DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

# A stripped install (cmake --install --strip, and the package) also drops the compiler's
# version notes, which only make the file larger.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/trevanik\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
