target_link_libraries(test_${name} PRIVATE qv_client)
