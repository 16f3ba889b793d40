# Shared by both mingw toolchains: compilers, the cached static libjpeg/libcurl
# built by tools/build-mingw-deps.sh, and Wine as the way to run what we build.
# The posix thread model: the test framework needs std::mutex.
set(CMAKE_C_COMPILER ${VORN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VORN_TRIPLE}-windres)
if(DEFINED ENV{VORN_DEPS})
    set(VORN_DEPS_DIR $ENV{VORN_DEPS})
else()
    set(VORN_DEPS_DIR /var/cache/vorn-deps)
endif()
set(VORN_DEPS_PREFIX ${VORN_DEPS_DIR}/${VORN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${VORN_TRIPLE} ${VORN_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
