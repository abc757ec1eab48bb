# The Windows build of the host tests, run under Wine. host_tests holds the
# platform-neutral cases of tests/host plus the Windows forms of the core and
# runtime-file cases; it has the fake reg.exe and where.exe beside it.
# windows_tests holds what only Windows shows (quoting, the program search,
# the real reg.exe, system error texts); only a fake where.exe lies beside it.
find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(host_tests
  ${CMAKE_SOURCE_DIR}/tests/host/bridge_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/node_commands_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/utf8_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_lifecycle_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reda_bridge_test.cpp)
set_target_properties(host_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(host_tests PRIVATE reda_bridge reda_test_support GTest::gtest_main)
gtest_discover_tests(host_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS host)

add_executable(windows_tests
  ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_search_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_tools_test.cpp)
set_target_properties(windows_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-windows)
target_link_libraries(windows_tests PRIVATE reda_bridge reda_test_support GTest::gtest_main)
gtest_discover_tests(windows_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS windows)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/http_test.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/http_test.cmake)
endif()
