# The lock link under faults: every scripted fault against every command, the cable pulled
# mid-action, and ports held by another program. One program of its own, as its rows are
# slower than the unit tests beside it.
add_executable(lock_fault_tests
  fault_matrix_test.cpp
  late_reply_test.cpp
  pulled_cable_test.cpp
  exclusive_access_test.cpp
  signal_restore_test.cpp
  internal_error_test.cpp
)
target_link_libraries(lock_fault_tests PRIVATE lock firmware kasetron_cli_core test_support port_guard GTest::gtest_main)
# The exclusive-access tests start the command line as a second program.
target_compile_definitions(lock_fault_tests PRIVATE KASETRON_CLI_PROGRAM="$<TARGET_FILE:kasetron-cli>")
add_dependencies(lock_fault_tests kasetron-cli)
# The window is ended by a signal as the command line is.
if(TARGET kasetron)
  target_compile_definitions(lock_fault_tests PRIVATE KASETRON_WINDOW_PROGRAM="$<TARGET_FILE:kasetron>")
  add_dependencies(lock_fault_tests kasetron)
endif()
gtest_discover_tests(lock_fault_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60)
