target_link_libraries(test_${name} PRIVATE qv_client qv_platform_linux)
# The panel's run serves the front end as the executable embeds it.
if(TARGET qv_web_assets)
  target_link_libraries(test_${name} PRIVATE qv_web_assets)
endif()
# The real WebKitGTK shell needs a display: under Xvfb with its own D-Bus session and folders.
add_test(NAME shell_e2e_under_xvfb COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_under_xvfb.sh $<TARGET_FILE:test_${name}>)
set_tests_properties(shell_e2e_under_xvfb PROPERTIES TIMEOUT 240
                     ENVIRONMENT "QV_E2E_SHOTS=${CMAKE_BINARY_DIR}/artifacts")
