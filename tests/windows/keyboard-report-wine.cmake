# The member's installer end to end under Wine (keyboard-report-wine), in the cross build of
# the whole program: after scripts/windows has staged the program in this build folder, the
# test bakes a login of its own into a member's installer and drives the installed program
# against a server of the test run's own, started and stopped here as for the Linux tests.
#   include(keyboard-report-wine.cmake)   in tests/windows/CMakeLists.txt
set(TARMELO_WINE_SERVER_LINK ${CMAKE_BINARY_DIR}/test-server)
add_test(NAME windows_server_start
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../test-server start ${TARMELO_WINE_SERVER_LINK})
add_test(NAME windows_server_stop
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../test-server stop ${TARMELO_WINE_SERVER_LINK})
set_tests_properties(windows_server_start PROPERTIES FIXTURES_SETUP windows_server LABELS windows)
set_tests_properties(windows_server_stop PROPERTIES FIXTURES_CLEANUP windows_server LABELS windows)

add_test(NAME windows_keyboard_report
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../isolated ${CMAKE_CURRENT_LIST_DIR}/keyboard-report-wine
          --member ${CMAKE_BINARY_DIR})
# A Wine prefix and an X display of its own, so it may run beside the layer's tests.
set_tests_properties(windows_keyboard_report PROPERTIES
  LABELS "windows;database;gui"
  TIMEOUT 600
  SKIP_RETURN_CODE 77
  ENVIRONMENT "LANG=C.UTF-8;TARMELO_TEST_SETTINGS=${TARMELO_WINE_SERVER_LINK}/connection.ini"
  FIXTURES_REQUIRED windows_server
  RESOURCE_LOCK windows_server)
