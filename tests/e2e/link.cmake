target_link_libraries(test_${name} PRIVATE qv_client qv_platform_linux)
# The real WebKitGTK shell needs a display: under Xvfb with its own D-Bus session and folders.
add_test(NAME shell_e2e_under_xvfb COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_under_xvfb.sh $<TARGET_FILE:test_${name}>)
set_tests_properties(shell_e2e_under_xvfb PROPERTIES TIMEOUT 240)
