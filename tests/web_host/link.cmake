# The host is built with the page's assets; without them its test is skipped.
if(TARGET qv_web_assets)
  add_dependencies(test_${name} web_host)
  target_compile_definitions(test_${name} PRIVATE QV_WEB_HOST="$<TARGET_FILE:web_host>")
endif()
