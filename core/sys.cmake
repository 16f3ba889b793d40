# The platform-neutral half of the system services (core/sys.h).
target_sources(vorn_engine PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/sys_shared.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sys_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sys_console.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sys_main.cpp)
