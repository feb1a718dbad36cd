# Installs the program where a Linux desktop looks for it: the executable, its launcher entry
# and its icon in the hicolor theme (48 and 16 pixels, and scalable). Included from the top
# CMakeLists.txt once the trevanik target exists.
include(GNUInstallDirs)

install(TARGETS trevanik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${TREVANIK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/icons/hicolor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        FILES_MATCHING PATTERN "trevanik.png" PATTERN "trevanik.svg")
