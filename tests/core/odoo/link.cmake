# The untrusted certificate of the https tests is made with OpenSSL (cpp-httplib comes with qv_test_support).
target_link_libraries(test_${name} PRIVATE OpenSSL::SSL OpenSSL::Crypto)
