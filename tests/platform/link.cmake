if(TARGET qv_web_assets)
  target_link_libraries(test_${name} PRIVATE qv_web_assets)
  target_compile_definitions(test_${name} PRIVATE QV_HAVE_WEB_ASSETS=1)
endif()
