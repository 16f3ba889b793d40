// Facts of the Windows programs that core/sys.h exposes.
#pragma once

#if defined(_WIN64)
inline constexpr char SYS_PLATFORM_TEXT[] = "win_mingw-x86_64";
inline constexpr char SYS_DLL_FORMAT[] = "%sx86_64.dll";
#else
inline constexpr char SYS_PLATFORM_TEXT[] = "win_mingw-x86";
inline constexpr char SYS_DLL_FORMAT[] = "%sx86.dll";
#endif
// The separator the host's shell and file names use.
inline constexpr char SYS_PATH_SEPARATOR = '\\';
// Calling convention of the GL driver's entry points (stdcall on IA-32).
#define SYS_GL_CALL __stdcall
