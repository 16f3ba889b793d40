#!/usr/bin/env bash
# Builds static libjpeg and libcurl (Schannel TLS, zlib) for both mingw targets
# from Debian's source packages into a cache folder outside the repository.
# A second run finds the cache and does nothing.
set -euo pipefail
cache="${VORN_DEPS:-/var/cache/vorn-deps}"
stamp="$cache/.done-v1"
[ -f "$stamp" ] && exit 0
mkdir -p "$cache/src"
cd "$cache/src"

if ! ls -d libjpeg-turbo-*/ >/dev/null 2>&1 || ! ls -d curl-*/ >/dev/null 2>&1; then
    list=/etc/apt/sources.list.d/vorn-deb-src.sources
    if [ ! -f "$list" ]; then
        sed -n '/^Types:/,/^$/p' /etc/apt/sources.list.d/debian.sources | sed 's/^Types: deb$/Types: deb-src/' > "$list"
        apt-get update -qq
    fi
    apt-get source --download-only -qq libjpeg-turbo curl >/dev/null
    for d in libjpeg-turbo_*.orig.tar.* curl_*.orig.tar.*; do
        case "$d" in *.asc) continue ;; esac
        tar xf "$d"
    done
fi
jpeg_src=$(ls -d "$cache"/src/libjpeg-turbo-*/ | head -1)
curl_src=$(ls -d "$cache"/src/curl-*/ | head -1)

for triple in x86_64-w64-mingw32 i686-w64-mingw32; do
    prefix="$cache/$triple"
    tc="$cache/$triple.cmake"
    cat > "$tc" <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${triple%%-*})
set(CMAKE_C_COMPILER $triple-gcc)
set(CMAKE_CXX_COMPILER $triple-g++)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TC
    cmake -S "$jpeg_src" -B "$cache/build-jpeg-$triple" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tc" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF >/dev/null
    cmake --build "$cache/build-jpeg-$triple" --target install >/dev/null
    cmake -S "$curl_src" -B "$cache/build-curl-$triple" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tc" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON \
        -DCURL_DISABLE_LDAP=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_LIBSSH2=OFF \
        -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DENABLE_UNIX_SOCKETS=OFF >/dev/null
    cmake --build "$cache/build-curl-$triple" --target install >/dev/null
done
touch "$stamp"
