# Tests of start-up and the frame loop, printing and errors, memory, commands,
# cvars and the shared string and info-string helpers.
set(foundation_support ${CMAKE_CURRENT_LIST_DIR}/engine_fixture.cpp)
vorn_test(core_strings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/strings_test.cpp ${foundation_support})
