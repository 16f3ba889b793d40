// Facts of the native host build that core/sys.h exposes.
#pragma once

#if defined(__x86_64__)
inline constexpr char SYS_PLATFORM_TEXT[] = "linux-x86_64";
// The host loads ELF modules; the name keeps the Windows module stem.
inline constexpr char SYS_DLL_FORMAT[] = "%sx86_64.so";
#elif defined(__i386__)
inline constexpr char SYS_PLATFORM_TEXT[] = "linux-x86";
inline constexpr char SYS_DLL_FORMAT[] = "%sx86.so";
#else
#error "the host layer is built for x86-64 and IA-32 only"
#endif
// The separator the host's shell and file names use.
inline constexpr char SYS_PATH_SEPARATOR = '/';
// Calling convention of the GL driver's entry points.
#define SYS_GL_CALL
