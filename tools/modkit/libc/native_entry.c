/* Entry of a module built as a native library: the engine hands over its variadic
 * system-call entry before the first vmMain call. */
#include "modkit.h"

modkit_word (*modkit_syscall)(modkit_word number, ...);

MODKIT_EXPORT void dllEntry(modkit_word (*syscalls)(modkit_word number, ...)) {
    modkit_syscall = syscalls;
}
