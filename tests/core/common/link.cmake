# The version test reads the project's own CMakeLists.txt.
target_compile_definitions(test_core_common PRIVATE QV_TOP_CMAKELISTS="${PROJECT_SOURCE_DIR}/CMakeLists.txt")
