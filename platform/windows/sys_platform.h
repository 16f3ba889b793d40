// Facts of the Windows programs that core/sys.h exposes.
#pragma once

#if defined(_WIN64)
inline constexpr char SYS_PLATFORM_TEXT[] = "win_mingw-x86_64";
inline constexpr char SYS_DLL_FORMAT[] = "%sx86_64.dll";
inline constexpr SysCallConvention SYS_CALL_CONVENTION = SYS_CC_WIN64;
inline constexpr int SYS_STACK_ALIGN = 16;
#else
inline constexpr char SYS_PLATFORM_TEXT[] = "win_mingw-x86";
inline constexpr char SYS_DLL_FORMAT[] = "%sx86.dll";
inline constexpr SysCallConvention SYS_CALL_CONVENTION = SYS_CC_CDECL32;
// Windows itself promises only 4 bytes on IA-32, but the compiler's own code
// assumes 16, so generated code keeps 16 at its calls.
inline constexpr int SYS_STACK_ALIGN = 16;
#endif
