# Builds a test module from C sources in the two forms the engine loads:
#   vorn_module(NAME yagame KIND test DIR <game folder> SOURCES a.c ...
#               [TAG name] [OPT -O2] [STACK bytes])
# - a bytecode image <DIR>/vm/<NAME>.yvm: clang --target=wasm32, wasm-ld, then our
#   translator (tools/modkit/wasm2yvm.py); target <TAG>_yvm
# - a native library <DIR>/<NAME>x86_64 (or x86) .so/.dll with dllEntry and vmMain;
#   target <TAG>_native
# KIND names the system-call table tools/modkit/syscalls/<KIND>.def. TAG (default
# NAME) keeps several modules of one slot name apart. OPT is the optimisation of both
# forms (default -O2 for the image, the build's own for the library). STACK is the size
# of the module's C stack in its data region (default VORN_MODULE_STACK); see
# tools/modkit/README.md for what it holds and what the VM fixes.
set(VORN_MODKIT_DIR ${CMAKE_SOURCE_DIR}/tools/modkit)
find_program(VORN_WASM_CLANG NAMES clang clang-14)
find_program(VORN_WASM_LD NAMES wasm-ld wasm-ld-14)
find_package(Python3 COMPONENTS Interpreter QUIET)
set(VORN_MODULE_STACK 262144 CACHE STRING "Default C stack of a module built by vorn_module(), in bytes")

function(vorn_module)
    cmake_parse_arguments(M "" "NAME;KIND;DIR;TAG;OPT;STACK" "SOURCES" ${ARGN})
    if(NOT M_TAG)
        set(M_TAG ${M_NAME})
    endif()
    set(wasm_opt -O2)
    if(M_OPT)
        set(wasm_opt ${M_OPT})
    endif()
    if(NOT M_STACK)
        set(M_STACK ${VORN_MODULE_STACK})
    endif()
    math(EXPR stack_rest "${M_STACK} % 16")
    if(M_STACK LESS 4096 OR NOT stack_rest EQUAL 0)
        message(FATAL_ERROR "vorn_module(${M_TAG}): STACK must be a multiple of 16, at least 4096")
    endif()
    set(def ${VORN_MODKIT_DIR}/syscalls/${M_KIND}.def)
    set(gen ${CMAKE_CURRENT_BINARY_DIR}/modkit-${M_TAG})
    set(header ${gen}/${M_KIND}_syscalls.h)
    add_custom_command(OUTPUT ${header}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
        COMMAND Python3::Interpreter ${VORN_MODKIT_DIR}/gen_syscalls.py ${M_KIND} ${def} ${header}
        DEPENDS ${def} ${VORN_MODKIT_DIR}/gen_syscalls.py VERBATIM)
    add_custom_target(${M_TAG}_header DEPENDS ${header})

    # bytecode image
    set(objs "")
    # the C of the native form: wrapping signed arithmetic, no strict aliasing
    set(wasm_flags --target=wasm32 ${wasm_opt} -nostdlib -ffreestanding -fno-builtin -fwrapv
                   -fno-strict-aliasing -DMODKIT_WASM -I${gen} -I${VORN_MODKIT_DIR}/include)
    foreach(src ${M_SOURCES} ${VORN_MODKIT_DIR}/libc/modlib.c)
        get_filename_component(base ${src} NAME_WE)
        set(obj ${gen}/${base}.wasm.o)
        add_custom_command(OUTPUT ${obj}
            COMMAND ${VORN_WASM_CLANG} ${wasm_flags} -c ${src} -o ${obj}
            DEPENDS ${src} ${header} ${VORN_MODKIT_DIR}/include/modkit.h VERBATIM)
        list(APPEND objs ${obj})
    endforeach()
    set(wasm ${gen}/${M_NAME}.wasm)
    set(image ${M_DIR}/vm/${M_NAME}.yvm)
    add_custom_command(OUTPUT ${wasm}
        # globals, the function table and trap texts go into the first 4 KB of the data
        # region; the data end tells the translator where the C stack stops
        COMMAND ${VORN_WASM_LD} --no-entry --export=vmMain --export=__heap_base --export=__data_end
                --export=__global_base --allow-undefined --global-base=4096 -z stack-size=${M_STACK}
                ${objs} -o ${wasm}
        DEPENDS ${objs} VERBATIM)
    add_custom_command(OUTPUT ${image}
        COMMAND Python3::Interpreter ${VORN_MODKIT_DIR}/wasm2yvm.py -s ${def} ${wasm} -o ${image}
        DEPENDS ${wasm} ${def} ${VORN_MODKIT_DIR}/wasm2yvm.py VERBATIM)
    add_custom_target(${M_TAG}_yvm ALL DEPENDS ${image})

    # native library
    add_library(${M_TAG}_native MODULE ${M_SOURCES} ${VORN_MODKIT_DIR}/libc/modlib.c
                ${VORN_MODKIT_DIR}/libc/native_entry.c)
    add_dependencies(${M_TAG}_native ${M_TAG}_header)
    target_include_directories(${M_TAG}_native PRIVATE ${gen} ${VORN_MODKIT_DIR}/include)
    target_compile_options(${M_TAG}_native PRIVATE -ffreestanding -fno-builtin -fvisibility=hidden
                           -Wno-builtin-declaration-mismatch -Wno-unused-function ${M_OPT})
    if(NOT VORN_64)
        # single-precision float as the bytecode has it, not the x87's wider registers
        target_compile_options(${M_TAG}_native PRIVATE -msse2 -mfpmath=sse)
    endif()
    set_target_properties(${M_TAG}_native PROPERTIES PREFIX "" OUTPUT_NAME ${M_NAME}${VORN_MODULE_ARCH}
                          SUFFIX ${VORN_MODULE_SUFFIX}
                          LIBRARY_OUTPUT_DIRECTORY ${M_DIR} C_VISIBILITY_PRESET hidden)
endfunction()
