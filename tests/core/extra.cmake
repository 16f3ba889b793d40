# Tests of the core's events, bindings, edit fields, checksums, utilities,
# parser and math.
vorn_test(core_checksum_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/checksum_test.cpp)
vorn_test(core_vecmath_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vecmath_test.cpp)
vorn_test(core_parse_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/parse_test.cpp ${CMAKE_CURRENT_LIST_DIR}/engine_fixture.cpp)
vorn_test(core_utils_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils_test.cpp ${CMAKE_CURRENT_LIST_DIR}/engine_fixture.cpp)
vorn_fuzz(parse_fuzz SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/parse_fuzz.cpp CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/parse_corpus)
vorn_test(core_events_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/events_test.cpp ${CMAKE_CURRENT_LIST_DIR}/engine_fixture.cpp)
