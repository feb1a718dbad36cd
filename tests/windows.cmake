# The Windows build's own tests, cross-built and run under Wine (CMAKE_CROSSCOMPILING_EMULATOR),
# beside the suites of the libraries without Qt that tests/CMakeLists.txt defines for both
# systems.

# The command line: the console program run as a child process, and its progress line's text.
add_executable(cli_tests test_command_line_windows.cpp test_progress.cpp)
target_link_libraries(cli_tests PRIVATE trevanik_cli trevanik_test_common trevanik_test_pictures
                                        GTest::gtest_main)
file(RELATIVE_PATH trevanik_program_from_tests ${CMAKE_CURRENT_BINARY_DIR}
     ${PROJECT_BINARY_DIR}/trevanik.com)
target_compile_definitions(cli_tests PRIVATE TREVANIK_PROGRAM="${trevanik_program_from_tests}"
                                             TREVANIK_VERSION="${PROJECT_VERSION}")
add_dependencies(cli_tests trevanik-console)
gtest_discover_tests(cli_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 60)

# The window system's heap for runs of many pictures, the program's operator new.
add_executable(picture_heap_tests test_picture_heap_windows.cpp)
target_link_libraries(picture_heap_tests PRIVATE trevanik_platform_win32 GTest::gtest_main)
gtest_discover_tests(picture_heap_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     PROPERTIES TIMEOUT 60)

# The main window of the system's own controls, loaded from the program's own description. One
# at a time: the windows of two tests on one screen would take the keyboard from each other.
add_executable(window_tests test_window_windows.cpp)
target_link_libraries(window_tests PRIVATE trevanik_window GTest::gtest_main oleacc oleaut32)
target_include_directories(window_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/win32)
gtest_discover_tests(window_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     PROPERTIES TIMEOUT 60 RESOURCE_LOCK wine_screen)
