target_link_libraries(test_${name} PRIVATE qv_client qv_platform_linux)
if(TARGET qv_web_assets)
  target_link_libraries(test_${name} PRIVATE qv_web_assets)
endif()
# The application's own window list and front end, as the executable builds them.
target_sources(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/client/context.cpp)
# A process of its own, so that its web process is the only one.
add_test(NAME planner_e2e_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_under_xvfb.sh $<TARGET_FILE:test_${name}>)
set_tests_properties(planner_e2e_under_xvfb PROPERTIES TIMEOUT 420
                     ENVIRONMENT "QV_E2E_SHOTS=${CMAKE_BINARY_DIR}/artifacts")
