# Tests of the core's events, bindings, edit fields, checksums, utilities,
# parser and math.
vorn_test(core_checksum_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/checksum_test.cpp)
vorn_test(core_vecmath_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vecmath_test.cpp)
