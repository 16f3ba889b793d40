vorn_test(core_skeleton_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/skeleton_test.cpp)
