target_link_libraries(test_${name} PRIVATE qv_client qv_platform_linux)
if(TARGET qv_web_assets)
  target_link_libraries(test_${name} PRIVATE qv_web_assets)
endif()
# A process of its own: the shell runs once in it, from an empty data folder.
add_test(NAME onboarding_e2e_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_under_xvfb.sh $<TARGET_FILE:test_${name}>)
set_tests_properties(onboarding_e2e_under_xvfb PROPERTIES TIMEOUT 240
                     ENVIRONMENT "QV_E2E_SHOTS=${CMAKE_BINARY_DIR}/artifacts")
