# The headless driver the kill tests start and kill: the application's own code paths, no window.
add_executable(crash_driver ${CMAKE_CURRENT_SOURCE_DIR}/crash/crash_driver.cpp)
target_link_libraries(crash_driver PRIVATE qv_core qv_platform)
add_dependencies(test_${name} crash_driver)
target_compile_definitions(test_${name} PRIVATE QV_CRASH_DRIVER="$<TARGET_FILE:crash_driver>")
