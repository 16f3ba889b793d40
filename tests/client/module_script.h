/* Shared by the test cgame and UI modules (their trap names agree): included after
 * the module's own system-call declarations. */
#ifndef CLIENT_TEST_MODULE_SCRIPT_H
#define CLIENT_TEST_MODULE_SCRIPT_H

/* A script through the engine's script reader: a global macro, every token
 * ("WHO token TYPE INT TEXT"), the file and line once the tokens end, and two frees
 * (the second finds no source). With "edge" the token record lies at the end of the
 * module's region. */
typedef struct {
    int   type, subtype, intValue;
    float floatValue;
    char  text[1024];
} ScriptToken;
static ScriptToken scriptToken;

static void readScript(const char *who, const char *name, int edge) {
    char text[1200], file[128];
    int line = -1;
    snprintf(text, sizeof(text), "%s define %d\n", who, trap_PC_AddGlobalDefine("CLTEST_MACRO 42"));
    trap_Print(text);
    int handle = trap_PC_LoadSource(name);
    snprintf(text, sizeof(text), "%s source %d\n", who, handle);
    trap_Print(text);
    if (!handle)
        return;
    if (edge)
        trap_PC_ReadToken(handle, (void *)(modkit_word)-16);
    while (trap_PC_ReadToken(handle, &scriptToken)) {
        snprintf(text, sizeof(text), "%s token %d %d %s\n", who, scriptToken.type, scriptToken.intValue,
                 scriptToken.text);
        trap_Print(text);
    }
    int r = trap_PC_SourceFileAndLine(handle, file, &line);
    snprintf(text, sizeof(text), "%s file %d %s %d\n", who, r, r ? file : "-", line);
    trap_Print(text);
    int first = trap_PC_FreeSource(handle);
    snprintf(text, sizeof(text), "%s free %d %d\n", who, first, trap_PC_FreeSource(handle));
    trap_Print(text);
}

#endif
