# Core sources of start-up and the frame loop, printing and errors, memory,
# commands, cvars and the shared string and info-string helpers.
target_sources(vorn_engine PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/common.cpp
    ${CMAKE_CURRENT_LIST_DIR}/common_hooks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/common_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cmdline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/print.cpp
    ${CMAKE_CURRENT_LIST_DIR}/memory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cmd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cvar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shared_string.cpp
    ${CMAKE_CURRENT_LIST_DIR}/info.cpp
)
