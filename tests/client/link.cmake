target_link_libraries(test_${name} PRIVATE qv_client)
# Raw RGBA images the tray icon is compared with, pixel for pixel.
target_compile_definitions(test_${name} PRIVATE QV_TRAY_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/client/fixtures")
