// The log file "yconsole.log" (Com_Print hands it every printed text through
// com_hooks.logText) and the closing of the log and journal files.
#include "core/common_local.h"

#include "filesystem/filesystem.h"

#include <time.h>

static FileHandle logFile;
static int logOpening;
// Set once the logs are closed for quitting or a fatal error: text printed after
// that (the configuration written on the way out) must not reopen the log, which
// in an overwrite mode would truncate everything logged before.
static int logClosed;

static void OpenLogFile(int mode) {
    logOpening = 1;
    time_t now = time(nullptr);
    const struct tm *local = localtime(&now);
    logFile = (mode == 3 || mode == 4) ? FS_FOpenFileAppend("yconsole.log") : FS_FOpenFileWrite("yconsole.log");
    if (logFile) {
        Com_Print("logfile opened on %s\n", local ? asctime(local) : "?\n");
        if (mode == 2 || mode == 4)
            FS_ForceFlush(logFile);
    } else {
        Com_Print("Opening yconsole.log failed!\n");
        Cvar_Set("logfile", "0");
    }
    logOpening = 0;
}

// `logfile` exists from the command line's set lines on, long before start-up names
// it: until then it is looked up by name, or the log would miss the file system's
// start and the configuration files.
void Com_LogText(const char *text, int length) {
    const ConsoleVariable *logfile = com_logfile ? com_logfile : Cvar_Find("logfile");
    if (!logfile || !logfile->integer)
        return;
    if (!logFile && FS_Initialized() && !logOpening && !logClosed)
        OpenLogFile(logfile->integer);
    if (logFile && FS_Initialized())
        FS_Write(text, length, logFile);
}

void Com_CloseLogs(void) {
    logClosed = 1;
    if (logFile) {
        FS_CloseFile(logFile);
        logFile = 0;
    }
    if (com_journalFile) {
        FS_CloseFile(com_journalFile);
        com_journalFile = 0;
    }
    if (com_journalDataFile) {
        FS_CloseFile(com_journalDataFile);
        com_journalDataFile = 0;
    }
}
