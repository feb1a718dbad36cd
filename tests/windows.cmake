# The Windows build's tests, cross-built and run under Wine (CMAKE_CROSSCOMPILING_EMULATOR): the
# same test sources as on Linux, where a case needs what only one system has it says so itself.
add_library(trevanik_test_common STATIC support/temp_dir.cpp)
target_include_directories(trevanik_test_common PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(trevanik_test_common PUBLIC trevanik_warnings trevanik_sanitizers GTest::gtest)

add_executable(imaging_tests test_kernels.cpp test_colour_profile.cpp test_read_ahead.cpp
                             test_codecs.cpp test_picture_file.cpp test_conversion.cpp)
target_include_directories(imaging_tests PRIVATE ${PROJECT_SOURCE_DIR}/imaging/src)
target_link_libraries(imaging_tests PRIVATE trevanik_imaging trevanik_test_common trevanik_test_pictures
                                            GTest::gtest_main PkgConfig::LCMS2)
add_executable(files_tests test_files.cpp test_run_files.cpp)
target_include_directories(files_tests PRIVATE ${PROJECT_SOURCE_DIR}/files/src)
target_link_libraries(files_tests PRIVATE trevanik_files trevanik_test_common trevanik_test_pictures
                                          GTest::gtest_main)
add_executable(platform_tests test_text.cpp test_file_search.cpp)
target_link_libraries(platform_tests PRIVATE trevanik_platform trevanik_test_common GTest::gtest_main)
foreach(suite imaging_tests files_tests platform_tests)
  gtest_discover_tests(${suite} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 60)
endforeach()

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
