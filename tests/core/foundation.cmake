# Tests of start-up and the frame loop, printing and errors, memory, commands,
# cvars and the shared string and info-string helpers.
vorn_test(core_foundation_test SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/engine_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/strings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cmd_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cvar_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/memory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/error_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/drop_test.cpp
)
vorn_test(core_startup_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp)
vorn_test(core_log_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp)
