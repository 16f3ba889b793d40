// Console variables: the table, creation and the one set routine with its refusals,
// latching and competition values, module views, info strings, the archive writer
// and the cvar commands.
//
// [SECTION] table and lookup: Cvar_Find Cvar_ValidName Cvar_Sort
// [SECTION] validation
// [SECTION] creation and setting: Cvar_Get Cvar_SetChecked Cvar_Set ...
// [SECTION] queries
// [SECTION] validation, description and groups
// [SECTION] restart, unset, info strings, archive
// [SECTION] modules: Cvar_RegisterForVM Cvar_Update
// [SECTION] commands
#include "core/common_local.h"
#include "core/game_records.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/utils.h"

// [SECTION] table and lookup

constexpr int CVAR_HASH_SIZE = 256;
constexpr int MAX_CVAR_NAME = 1023;   // names must be shorter
// Any of these bits makes Cvar_Get ask Cvar_OutsideRoom before it creates a record; a creation
// with none of them may use the whole table.
constexpr uint32_t OUTSIDE_ORIGIN = CVAR_USER_CREATED | CVAR_VM_CREATED | CVAR_SERVER_CREATED;

// A slot is free while its name is null. Records never move, so a pointer or a module's handle
// (the index here) stays good until that cvar is unset.
static ConsoleVariable cvarTable[MAX_CVARS];
// Bucket heads; the chains run through hashNext and hashPrev.
static ConsoleVariable *cvarHash[CVAR_HASH_SIZE];
// Head of the doubly linked list of named records. New ones go in front, so the order is
// alphabetical only after Cvar_Sort.
static ConsoleVariable *cvarList;
// High-water mark: one more than the highest slot ever filled since Cvar_Init. Cvar_Unset does not
// lower it, and Cvar_Update checks module handles against it.
static int cvarSlotsUsed;
static int cvarCount;   // named records
static uint32_t cvarGeneration;   // moves on every creation and removal of a record
// Set by each creation and cleared by Cvar_Sort. A removal leaves the remaining order intact and
// needs no new sort.
static bool cvarNeedsSort;
// Raised when a member's value changes or a latched value is stored; it stays raised until
// Cvar_ResetGroup clears it.
static int groupModified[CVAR_GROUPS];

// Collects the flags of cvars that were created, set or removed. Bits are only added by those
// operations, so a reader interested in one kind tests its bit and clears it afterwards.
uint32_t Cvar_ModifiedFlags;
// Null until Cvar_Init registers it, which is why Cvar_SetChecked tests the pointer before it
// applies cheat protection.
ConsoleVariable *cvar_cheats;

struct CompetitionValue {
    const char *name;
    const char *value;
};
// Fixed by the competition rules: whoever creates or sets these gets this value.
static constexpr CompetitionValue competitionValues[] = {
    {"pmove_fixed", "1"}, {"pmove_msec", "8"},    {"handicap", "100"},     {"kx_mp_interferenceoff", "3"},
    {"g_killWallbug", "1"}, {"vm_cgame", "2"}, {"sv_maxclients", "1"},
};

// Matches without regard to case, as Cvar_Find does. nullptr means the rules leave this name free.
// Both Cvar_Get and Cvar_SetChecked ask here, so neither creation nor a forced set gets round the
// value.
const char *Cvar_CompetitionValue(const char *name) {
    for (const CompetitionValue &c : competitionValues)
        if (!Y_stricmp(name, c.name))
            return c.value;
    return nullptr;
}

// Sums each folded character times its position plus 119, so order matters: "ab" gives 97*119 +
// 98*120 = 23303, bucket 7, while "ba" gives 23302, bucket 6. The folding must agree with
// Y_stricmp, or a name typed in another case would land in the wrong bucket and not be found.
static int HashName(const char *name) {
    unsigned h = 0;
    for (int i = 0; name[i]; i++)
        h += (unsigned)y_lowerTable[(unsigned char)name[i]] * (unsigned)(i + 119);
    // The mask works as a modulo because CVAR_HASH_SIZE is a power of two.
    return (int)(h & (CVAR_HASH_SIZE - 1));
}

// A caller that keeps a list of cvars can store this number and rebuild when it differs. Changes
// of value do not move it.
uint32_t Cvar_Generation(void) { return cvarGeneration; }

// A null name is allowed and finds nothing.
ConsoleVariable *Cvar_Find(const char *name) {
    if (!name)
        return nullptr;
    for (ConsoleVariable *cv = cvarHash[HashName(name)]; cv; cv = cv->hashNext)
        if (!Y_stricmp(name, cv->name))
            return cv;
    return nullptr;
}

// Accepts characters from '!' to '}', which shuts out spaces, control characters and '~', and up
// to 1022 of them. An empty name passes here; Cvar_ReadableName is the stricter test.
int Cvar_ValidName(const char *name) {
    int len = 0;
    for (const char *s = name; *s; s++, len++) {
        // Unsigned, so bytes of 128 and above compare greater than '}' and are refused instead of
        // turning negative.
        unsigned char c = (unsigned char)*s;
        if (c < '!' || c > '}' || c == '"' || c == '%' || c == ';' || c == '\\')
            return 0;
    }
    return len < MAX_CVAR_NAME;
}

// Names are written unquoted into the configuration ("seta name \"value\""), so a
// name from outside must read back as that one name: no "//", "/*" or "*/" (a
// comment would hide the rest of the line or of the file, or its end would start
// a new command), and not empty. The engine's own "//trap_GetValue" is never set
// from text and never written.
int Cvar_ReadableName(const char *name) {
    if (!name[0] || !Cvar_ValidName(name))
        return 0;
    for (const char *s = name; *s; s++)
        if ((s[0] == '/' && (s[1] == '/' || s[1] == '*')) || (s[0] == '*' && s[1] == '/'))
            return 0;
    return 1;
}

// An invalid name is replaced, not refused, so all such names end up sharing the one cvar
// "BADNAME".
static const char *CheckedName(const char *name) {
    if (Cvar_ValidName(name))
        return name;
    Com_Print("invalid cvar name string: %s\n", name);
    return "BADNAME";
}

// qsort passes pointers to the array elements, which are pointers themselves, hence the double
// step. The comparison is case-sensitive: "Zoom" sorts before "alpha".
static int CompareCvarNames(const void *a, const void *b) {
    const ConsoleVariable *x = *(ConsoleVariable *const *)a;
    const ConsoleVariable *y = *(ConsoleVariable *const *)b;
    return strcmp(x->name, y->name);
}

// Reorders the list links alone. Table slots and hash chains stay put, so pointers and module
// handles survive a sort.
void Cvar_Sort(void) {
    static ConsoleVariable *sorted[MAX_CVARS];
    int count = 0;
    for (ConsoleVariable *cv = cvarList; cv; cv = cv->next) {
        // The count is tested before the write below, so a damaged, circular list ends in a fatal
        // error and not in an overrun.
        if (count >= MAX_CVARS || !cv->name)
            Com_Error(ERROR_FATAL, "%s: NULL cvar name", "Cvar_Sort");
        sorted[count++] = cv;
    }
    qsort(sorted, (size_t)count, sizeof(sorted[0]), CompareCvarNames);
    cvarList = nullptr;
    // Runs from the last name to the first and pushes each in front, which leaves the smallest at
    // the head.
    for (int i = count - 1; i >= 0; i--) {
        sorted[i]->next = cvarList;
        sorted[i]->prev = nullptr;
        if (cvarList)
            cvarList->prev = sorted[i];
        cvarList = sorted[i];
    }
    cvarNeedsSort = false;
}

// [SECTION] validation

static bool IntegralText(const char *s) {
    // One leading minus is accepted, a plus is not. "-" alone, "" and "1.0" all count as not
    // integral.
    if (*s == '-')
        s++;
    if (!*s)
        return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// Accepts a single path component: no separators and neither of the two dot names. An empty string
// passes.
static bool ValidPath(const char *s) {
    return strcmp(s, ".") && strcmp(s, "..") && !strchr(s, '/') && !strchr(s, '\\');
}

// The value to use for cvar; a corrected text lives in a static buffer until the next call.
static const char *ValidateValue(ConsoleVariable *cv, const char *value, bool warn) {
    // Holds the text of an int, at most 11 characters. Callers must copy the result before the
    // next validation.
    static char fixed[32];
    if (cv->validation == CV_NONE || !value)
        return value;

    if (cv->validation == CV_FSPATH) {
        if (ValidPath(value))
            return value;
        if (warn)
            Com_Print("WARNING: cvar '%s' contains invalid patterns", cv->name);
        // For paths the present value is preferred as the fallback; the default is used when that
        // is invalid as well.
        if (ValidPath(cv->string)) {
            if (warn)
                Com_Print("\n");
            return cv->string;
        }
        if (warn)
            Com_Print(", setting to '%s'\n", cv->resetString);
        return cv->resetString;
    }

    // Text that is no number falls back to the default straight away, without a range check on
    // that default.
    if (!Y_IsNumeric(value)) {
        if (warn)
            Com_Print("WARNING: cvar '%s' must be numeric, setting to '%s'\n", cv->name, cv->resetString);
        return cv->resetString;
    }

    const char *result = value;
    bool integralWarned = false;
    const char *bound = nullptr;
    const char *boundName = nullptr;
    if (cv->validation == CV_INTEGER) {
        if (!IntegralText(value)) {
            if (warn)
                Com_Print("WARNING: cvar '%s' must be integral", cv->name);
            integralWarned = true;
            // atoi cuts toward zero, so "2.7" becomes "2". The range test below then works on this
            // shortened number: with a maximum of "2" the value passes.
            Com_sprintf(fixed, sizeof(fixed), "%i", atoi(value));
            result = fixed;
        }
        int v = atoi(result);
        // A null bound leaves that side open. The minimum is tested first, and at most one bound
        // is reported.
        if (cv->minimum && v < atoi(cv->minimum))
            bound = cv->minimum, boundName = "min";
        else if (cv->maximum && v > atoi(cv->maximum))
            bound = cv->maximum, boundName = "max";
    } else {
        double v = atof(result);
        if (cv->minimum && v < atof(cv->minimum))
            bound = cv->minimum, boundName = "min";
        else if (cv->maximum && v > atof(cv->maximum))
            bound = cv->maximum, boundName = "max";
    }
    // The bound's own text becomes the value, so "5" on a cvar limited to 0 and 1 is stored as
    // "1". The warning is built in pieces: if the value was also not integral, that part is
    // already printed and this one continues the sentence.
    if (bound) {
        if (warn) {
            if (integralWarned)
                Com_Print(" and");
            else
                Com_Print("WARNING: cvar '%s'", cv->name);
            Com_Print(" is out of range (%s '%s'), setting to '%s'\n", boundName, bound, bound);
        }
        return bound;
    }
    if (integralWarned && warn)
        Com_Print(", setting to '%s'\n", result);
    // A value that passed is returned as the caller wrote it; "1.50" is not reformatted.
    return result;
}

// [SECTION] creation and setting

bool Cvar_OutsideRoom(const char *name) {
    if (!Cvar_ReadableName(name)) {
        Com_Print("invalid cvar name string: %s\n", name);
        return false;
    }
    // The count takes in the engine's own cvars too, so the limit is on the whole table's filling
    // and not on outside cvars alone.
    if (cvarCount < MAX_OUTSIDE_CVARS)
        return true;
    Com_Print("^3WARNING: too many cvars, \"%s\" not created\n", name);
    return false;
}

// The slot owns its text. A null slot, such as a latchedString not yet set, is simply filled.
static void ReplaceText(char **slot, const char *text) {
    char *copy = Z_CopyString(text);   // copy first: text may be the old value
    if (*slot)
        Z_Free(*slot);
    *slot = copy;
}

// Must follow every change of cv->string, as queries and module views read these cached numbers.
// "1.5" gives value 1.5 and integer 1; text without a leading number gives zero for both.
static void ReadValue(ConsoleVariable *cv) {
    cv->value = (float)atof(cv->string);
    cv->integer = atoi(cv->string);
}

// com_developer is null while Cvar_Init is still creating the first cvars; the lookup by name then
// answers, with 0 if "developer" does not exist yet.
static bool DeveloperMode(void) {
    return com_developer ? com_developer->integer != 0 : Cvar_IntegerValue("developer") != 0;
}

// Registers a cvar. An existing one keeps its current value and has flags and default merged in; a
// new one gets a record with the default as value. Cvar_SetChecked calls this for unknown names,
// and this calls back to apply a latched value. Callers passing an outside-origin flag must expect
// nullptr.
ConsoleVariable *Cvar_Get(const char *name, const char *defaultValue, uint32_t flags) {
    if (!name || !defaultValue)
        Com_Error(ERROR_FATAL, "Cvar_Get: NULL parameter");
    name = CheckedName(name);

    ConsoleVariable *cv = Cvar_Find(name);
    if (cv) {
        // The new default must obey the rules already attached to the cvar. No warning is printed,
        // as nobody set a value.
        defaultValue = ValidateValue(cv, defaultValue, false);
        char defaultCopy[MAX_STRING_CHARS];   // the validated text may sit in a static buffer
        Y_strncpyz(defaultCopy, defaultValue, sizeof(defaultCopy));
        // The module mark survives only when both the existing cvar and this registration carry
        // it. An engine registration takes the cvar over, and a module registering an engine cvar
        // does not mark it, so Cvar_Restart(1) will not remove it.
        if (cv->flags & CVAR_VM_CREATED) {
            if (!(flags & CVAR_VM_CREATED))
                cv->flags &= ~CVAR_VM_CREATED;
        } else {
            flags &= ~CVAR_VM_CREATED;
        }
        // A cvar set by the user before registration is adopted: after "set foo 5", registering
        // foo with default "1" keeps "5" as the value and makes "1" the default. Where the user
        // may not choose the value, the default is put into latchedString, and the latch step
        // below forces it in.
        if (cv->flags & CVAR_USER_CREATED) {
            cv->flags &= ~CVAR_USER_CREATED;
            ReplaceText(&cv->resetString, defaultCopy);
            if ((flags & CVAR_ROM) || ((flags & CVAR_DEVELOPER) && !DeveloperMode()))
                ReplaceText(&cv->latchedString, defaultCopy);
        }
        // Same rule as for the module mark: one registration without the server flag is enough to
        // clear it.
        if (!(cv->flags & CVAR_SERVER_CREATED))
            flags &= ~CVAR_SERVER_CREATED;
        else if (!(flags & CVAR_SERVER_CREATED))
            cv->flags &= ~CVAR_SERVER_CREATED;
        // Merged, not replaced: flags from earlier registrations stay.
        cv->flags |= flags;

        // The first non-empty default wins. A later, different one is just reported in the
        // developer log.
        if (!cv->resetString[0])
            ReplaceText(&cv->resetString, defaultCopy);
        else if (defaultCopy[0] && strcmp(cv->resetString, defaultCopy))
            Com_DeveloperPrint("Warning: cvar \"%s\" given initial values: \"%s\" and \"%s\"\n", name, cv->resetString,
                               defaultCopy);

        // Registration is the moment a latched value takes effect. The pointer is detached first
        // because a forced set frees cv->latchedString, which would destroy the text being passed
        // in; after the call this function frees it.
        if (cv->latchedString) {
            char *latched = cv->latchedString;
            cv->latchedString = nullptr;
            Cvar_SetChecked(name, latched, 1);
            Z_Free(latched);
        }
        Cvar_ModifiedFlags |= flags;
        return cv;
    }

    // Replaces the default as well, so a later reset gives the competition value too.
    const char *forced = Cvar_CompetitionValue(name);
    if (forced)
        defaultValue = forced;

    // Sets and registrations from configuration files, the command line, modules
    // and servers leave room for the cvars the engine registers later.
    if ((flags & OUTSIDE_ORIGIN) && !Cvar_OutsideRoom(name))
        return nullptr;
    int slot = -1;
    // Takes the lowest free slot, so slots emptied by Cvar_Unset are used again. Pointers and
    // handles from before an unset may then refer to another cvar; an unchanged generation rules
    // this out.
    for (int i = 0; i < MAX_CVARS; i++)
        if (!cvarTable[i].name) {
            slot = i;
            break;
        }
    if (slot < 0) {
        // With an error already under way the caller gets nullptr, and no second fatal error is
        // raised on top of it.
        if (com_errorEntered)
            return nullptr;
        Com_Error(ERROR_FATAL, "Error: Too many cvars, cannot create a new one!");
    }
    if (slot + 1 > cvarSlotsUsed)
        cvarSlotsUsed = slot + 1;

    cv = &cvarTable[slot];
    // Clears the optional texts and all links to null. FreeBounds, Cvar_Unset and the list code
    // take null as "not there".
    memset(cv, 0, sizeof(*cv));
    cvarCount++;
    cvarGeneration++;
    cv->name = Z_CopyString(name);
    cv->string = Z_CopyString(defaultValue);
    cv->resetString = Z_CopyString(defaultValue);
    cv->modified = 1;
    // Starts at 1, so it differs from the -1 that Cvar_RegisterForVM puts in a fresh view.
    cv->modificationCount = 1;
    ReadValue(cv);
    cv->validation = CV_NONE;
    cv->group = 0;
    groupModified[0] = 1;
    cv->flags = flags;

    // Goes in at the head of the list; prev is already null from the memset.
    cv->next = cvarList;
    if (cvarList)
        cvarList->prev = cv;
    cvarList = cv;
    // Kept in the record so Cvar_Unset can find the bucket after the name has been freed.
    cv->hashIndex = HashName(name);
    cv->hashNext = cvarHash[cv->hashIndex];
    if (cv->hashNext)
        cv->hashNext->hashPrev = cv;
    cvarHash[cv->hashIndex] = cv;

    cvarNeedsSort = true;
    Cvar_ModifiedFlags |= flags;
    return cv;
}

// The order matters: a null value becomes the default, validation corrects it, a competition value
// overrides it, and an unchanged value returns before any refusal is printed. A refused set still
// returns the record, so the result does not tell whether the value was taken. nullptr means there
// is no such cvar and none was created.
ConsoleVariable *Cvar_SetChecked(const char *name, const char *value, int force) {
    name = CheckedName(name);
    ConsoleVariable *cv = Cvar_Find(name);
    if (!cv) {
        if (!value)
            return nullptr;
        // An unforced set marks the new cvar as user created, which makes it subject to the
        // outside limit and lets unset and Cvar_Restart remove it. A forced one creates it with no
        // flags.
        return Cvar_Get(name, value, force ? 0u : (uint32_t)CVAR_USER_CREATED);
    }

    if (!value)
        value = cv->resetString;
    value = ValidateValue(cv, value, true);
    // Comes after validation, so bounds cannot alter a competition value.
    const char *forced = Cvar_CompetitionValue(cv->name);
    if (forced)
        value = forced;

    // With value "1" and "2" latched: setting "1" cancels the pending change, setting "2" again
    // does nothing, and setting "3" goes on to replace the latched text.
    if ((cv->flags & CVAR_LATCH) && cv->latchedString) {
        if (!strcmp(value, cv->string)) {
            Z_Free(cv->latchedString);
            cv->latchedString = nullptr;
            return cv;
        }
        if (!strcmp(value, cv->latchedString))
            return cv;
    } else if (!strcmp(value, cv->string)) {
        return cv;
    }

    // Done ahead of the refusals, so a refused attempt raises these bits too.
    Cvar_ModifiedFlags |= cv->flags;

    if (!force) {
        if (cv->flags & CVAR_ROM) {
            Com_Print("%s is read only.\n", cv->name);
            return cv;
        }
        if (cv->flags & CVAR_INIT) {
            Com_Print("%s is write protected.\n", cv->name);
            return cv;
        }
        // Protection holds while the cheat cvar exists and is zero.
        if ((cv->flags & CVAR_CHEAT) && cvar_cheats && !cvar_cheats->integer) {
            Com_Print("%s is cheat protected.\n", cv->name);
            return cv;
        }
        if ((cv->flags & CVAR_DEVELOPER) && !DeveloperMode()) {
            Com_Print("%s can be set only in developer mode.\n", cv->name);
            return cv;
        }
        // The running value stays; the new text waits in latchedString until Cvar_Get registers
        // the cvar again. The counters move anyway, so module views copy again and see the old
        // value.
        if (cv->flags & CVAR_LATCH) {
            Com_Print("%s will be changed upon restarting.\n", cv->name);
            ReplaceText(&cv->latchedString, value);
            cv->modificationCount++;
            cv->modified = 1;
            groupModified[cv->group] = 1;
            return cv;
        }
    } else if (cv->latchedString) {
        // A forced set takes effect at once and makes the waiting value obsolete.
        Z_Free(cv->latchedString);
        cv->latchedString = nullptr;
    }

    if (!strcmp(value, cv->string))
        return cv;
    cv->modificationCount++;
    cv->modified = 1;
    groupModified[cv->group] = 1;
    // ReadValue must come after this, since it parses the new string.
    ReplaceText(&cv->string, value);
    ReadValue(cv);
    return cv;
}

// Forced: read-only, cheat and latch rules do not hold it back.
void Cvar_Set(const char *name, const char *value) {
    Cvar_SetChecked(name, value, 1);
}

void Cvar_UserSet(const char *name, const char *value) {
    Cvar_SetChecked(name, value, 0);
}

// For callers that may not touch protected or private cvars. Those are refused here, because the
// forced set below does not look at either flag.
void Cvar_SetRestricted(const char *name, const char *value) {
    ConsoleVariable *cv = Cvar_Find(name);
    if (cv && (cv->flags & (CVAR_PROTECTED | CVAR_PRIVATE))) {
        if (value)
            Com_Print("^3Restricted source tried to set \"%s\" to \"%s\"\n", name, value);
        else
            Com_Print("^3Restricted source tried to modify \"%s\"\n", name);
        return;
    }
    // A forced creation carries no origin flag, so Cvar_Get would skip the room check; it has to
    // be made here.
    if (!cv && value && !Cvar_OutsideRoom(name))
        return;
    Cvar_SetChecked(name, value, 1);
}

// Whole numbers are written without a fraction: 3.0 gives "3", 2.5 gives "2.500000".
static const char *FloatText(float value) {
    if (Y_IsIntegral(value))
        return Com_TempFormat("%i", (int)value);
    return Com_TempFormat("%f", value);
}

void Cvar_SetFloat(const char *name, float value) { Cvar_Set(name, FloatText(value)); }
void Cvar_SetInteger(const char *name, int value) { Cvar_Set(name, Com_TempFormat("%i", value)); }
void Cvar_SetFloatRestricted(const char *name, float value) { Cvar_SetRestricted(name, FloatText(value)); }
// The null value selects the default. Being unforced, this respects write protection and merely
// latches a CVAR_LATCH cvar; Cvar_ForceReset applies the default at once.
void Cvar_Reset(const char *name) { Cvar_SetChecked(name, nullptr, 0); }
void Cvar_ForceReset(const char *name) { Cvar_SetChecked(name, nullptr, 1); }

int Cvar_SetModified(const char *name, int modified) {
    ConsoleVariable *cv = Cvar_Find(name);
    if (!cv)
        return 0;
    cv->modified = modified;
    return 1;
}

// [SECTION] queries

float Cvar_FloatValue(const char *name) {
    // A missing cvar reads as zero and cannot be told apart from one set to 0; Cvar_GetFlags can
    // tell.
    ConsoleVariable *cv = Cvar_Find(name);
    return cv ? cv->value : 0.0f;
}

int Cvar_IntegerValue(const char *name) {
    ConsoleVariable *cv = Cvar_Find(name);
    return cv ? cv->integer : 0;
}

const char *Cvar_StringValue(const char *name) {
    ConsoleVariable *cv = Cvar_Find(name);
    return cv ? cv->string : "";
}

void Cvar_StringValueToBuffer(const char *name, char *buffer, int size) {
    Y_strncpyz(buffer, Cvar_StringValue(name), size);
}

void Cvar_StringValueFiltered(const char *name, char *buffer, int size, uint32_t flagMask) {
    ConsoleVariable *cv = Cvar_Find(name);
    // A cvar with any flag of the mask reads as empty, just like a missing one. The size test
    // keeps a zero-sized buffer untouched.
    if (!cv || (cv->flags & flagMask)) {
        if (size > 0)
            buffer[0] = '\0';
        return;
    }
    Y_strncpyz(buffer, cv->string, size);
}

uint32_t Cvar_GetFlags(const char *name) {
    ConsoleVariable *cv = Cvar_Find(name);
    if (!cv)
        return CVAR_NONEXISTENT;
    // The modified bit is worked out here from the modified field; it is not kept in cv->flags.
    return cv->flags | (cv->modified ? CVAR_MODIFIED_BIT : 0);
}

// The link is read after the callback returns, so the callback must not unset the cvar it was
// given: the record would be zeroed and the walk would stop there.
void Cvar_ForEachName(void (*callback)(const char *name)) {
    for (ConsoleVariable *cv = cvarList; cv; cv = cv->next)
        if (cv->name)
            callback(cv->name);
}

// [SECTION] validation, description and groups

static void FreeBounds(ConsoleVariable *cv) {
    if (cv->minimum)
        Z_Free(cv->minimum);
    if (cv->maximum)
        Z_Free(cv->maximum);
    // Nulling is needed because Cvar_SetValidation may run again on the same cvar and would
    // otherwise free the old texts twice.
    cv->minimum = cv->maximum = nullptr;
}

// Replaces the rule and then sends the current value through it, so a value from before the rule
// existed is corrected with a warning. A cvar holding "5" that becomes CV_BOOLEAN ends up as "1".
void Cvar_SetValidation(ConsoleVariable *cv, const char *minimum, const char *maximum, CvarValidation kind) {
    if ((unsigned)kind > CV_FSPATH) {
        Com_Print("^3Invalid validation type %i for %s\n", (int)kind, cv->name);
        return;
    }
    // Old bounds go even for CV_NONE, so no bound outlives its rule.
    FreeBounds(cv);
    cv->validation = kind;
    if (kind == CV_NONE)
        return;
    if (kind == CV_BOOLEAN) {
        // Booleans are stored as integers from 0 to 1, so ValidateValue and Cvar_Func_f need no
        // case of their own for them. Bounds passed by the caller are ignored.
        cv->validation = CV_INTEGER;
        minimum = "0";
        maximum = "1";
    }
    if (minimum)
        cv->minimum = Z_CopyString(minimum);
    if (maximum)
        cv->maximum = Z_CopyString(maximum);
    char *current = Z_CopyString(cv->string);   // the set below replaces cv->string
    Cvar_SetChecked(cv->name, current, 1);
    Z_Free(current);
}

void Cvar_SetDescription(ConsoleVariable *cv, const char *text) {
    // Empty text keeps the description already there.
    if (!text || !text[0])
        return;
    ReplaceText(&cv->description, text);
}

// Groups come from modules and renderers: compared unsigned, so negatives are refused too.
void Cvar_SetGroup(ConsoleVariable *cv, int group) {
    if ((unsigned)group >= CVAR_GROUPS)
        Com_Error(ERROR_DROP, "Bad group index %i for %s", group, cv->name);
    cv->group = (uint32_t)group;
}

// An index out of range reads as not modified, while Cvar_SetGroup raises an error for one.
int Cvar_GroupModified(int group) {
    if ((unsigned)group >= CVAR_GROUPS)
        return 0;
    return groupModified[group];
}

void Cvar_ResetGroup(int group, int resetMembers) {
    if ((unsigned)group >= CVAR_GROUPS)
        return;
    groupModified[group] = 0;
    if (!resetMembers)
        return;
    // Clears the modified marks but leaves modificationCount alone, so module views still notice
    // changes they have not copied.
    for (ConsoleVariable *cv = cvarList; cv; cv = cv->next)
        if (cv->name && cv->group == (uint32_t)group)
            cv->modified = 0;
}

// [SECTION] restart, unset, info strings, archive

void Cvar_ResetCheats(void) {
    for (ConsoleVariable *cv = cvarList; cv; cv = cv->next) {
        if (!(cv->flags & CVAR_CHEAT))
            continue;
        // Dropped apart from the reset below: a cvar already at its default would skip that call
        // and keep its waiting value.
        if (cv->latchedString) {
            Z_Free(cv->latchedString);
            cv->latchedString = nullptr;
        }
        // Forced, since an unforced set would be refused for a cheat cvar once cheats are off.
        if (strcmp(cv->string, cv->resetString))
            Cvar_SetChecked(cv->name, cv->resetString, 1);
    }
}

// Frees the record's texts, unlinks it from list and bucket and returns its successor, so a loop
// can remove while walking. Any pointer to the record is stale afterwards.
ConsoleVariable *Cvar_Unset(ConsoleVariable *cv) {
    ConsoleVariable *next = cv->next;
    Cvar_ModifiedFlags |= cv->flags;
    Z_Free(cv->name);
    Z_Free(cv->string);
    if (cv->latchedString)
        Z_Free(cv->latchedString);
    if (cv->resetString)
        Z_Free(cv->resetString);
    if (cv->description)
        Z_Free(cv->description);
    FreeBounds(cv);

    // Without a predecessor the record was the head, so the head itself must move on. The hash
    // chain below follows the same scheme.
    if (cv->prev)
        cv->prev->next = cv->next;
    else
        cvarList = cv->next;
    if (cv->next)
        cv->next->prev = cv->prev;
    if (cv->hashPrev)
        cv->hashPrev->hashNext = cv->hashNext;
    else
        cvarHash[cv->hashIndex] = cv->hashNext;
    if (cv->hashNext)
        cv->hashNext->hashPrev = cv->hashPrev;

    // The null name marks the slot as free and makes Cvar_Update ignore handles that still point
    // at it.
    memset(cv, 0, sizeof(*cv));
    cvarCount--;
    cvarGeneration++;
    return next;
}

void Cvar_Restart(int unsetVMCvars) {
    for (ConsoleVariable *cv = cvarList; cv;) {
        // User-created cvars always go; module-created ones go on request. Cvar_Unset already
        // returns the next record, so the walk must not advance again.
        if ((cv->flags & CVAR_USER_CREATED) || (unsetVMCvars && (cv->flags & CVAR_VM_CREATED))) {
            cv = Cvar_Unset(cv);
            continue;
        }
        if (!(cv->flags & (CVAR_ROM | CVAR_INIT | CVAR_NORESTART))) {
            char *reset = Z_CopyString(cv->resetString);
            // Unforced, so a cvar with CVAR_LATCH gets its default as a waiting value and cheat
            // protection still applies.
            Cvar_SetChecked(cv->name, reset, 0);
            Z_Free(reset);
        }
        cv = cv->next;
    }
}

// The text lives in a static buffer that the next call overwrites. truncated may be null; it is
// set to 1 if at least one pair was not accepted.
const char *Cvar_InfoString(uint32_t bit, int *truncated) {
    static char info[MAX_INFO_STRING];
    if (cvarNeedsSort)
        Cvar_Sort();
    info[0] = '\0';
    bool allOk = true;
    // Adds engine cvars first, then module-created ones, then user-created ones. When space runs
    // out, the user's additions are the first to be lost.
    for (int pass = 0; pass < 3; pass++) {
        for (ConsoleVariable *cv = cvarList; cv; cv = cv->next) {
            if (!cv->name || !(cv->flags & bit))
                continue;
            bool user = (cv->flags & CVAR_USER_CREATED) != 0;
            bool vm = (cv->flags & CVAR_VM_CREATED) != 0;
            int group = user ? 2 : (vm ? 1 : 0);
            if (group != pass)
                continue;
            if (!Info_SetValueForKey(info, sizeof(info), cv->name, cv->string))
                allOk = false;
        }
    }
    if (truncated)
        *truncated = !allOk;
    return info;
}

// One pass in current list order, without sorting or ranking by origin. It has its own static
// buffer, so it does not disturb the result of Cvar_InfoString.
const char *Cvar_InfoStringBig(uint32_t bit, int *truncated) {
    static char info[BIG_INFO_STRING];
    info[0] = '\0';
    bool allOk = true;
    for (ConsoleVariable *cv = cvarList; cv; cv = cv->next)
        if (cv->name && (cv->flags & bit))
            if (!Info_SetValueForKey(info, sizeof(info), cv->name, cv->string))
                allOk = false;
    if (truncated)
        *truncated = !allOk;
    return info;
}

void Cvar_InfoStringToBuffer(uint32_t bit, char *buffer, int size) {
    Y_strncpyz(buffer, Cvar_InfoString(bit, nullptr), size);
}

// A value holding a quote or a line break would turn into extra command lines when
// the configuration is executed again, so such values are not written.
static bool WritableValue(const char *value) {
    return !strpbrk(value, "\"\r\n");
}

void Cvar_WriteArchived(void (*writeLine)(const char *line, int length)) {
    if (cvarNeedsSort)
        Cvar_Sort();
    for (ConsoleVariable *cv = cvarList; cv; cv = cv->next) {
        if (!cv->name || !(cv->flags & CVAR_ARCHIVE))
            continue;
        // A latched value is what the user last asked for, so that one is saved; writing the
        // running value would lose the choice.
        const char *value = cv->latchedString ? cv->latchedString : cv->string;
        const char *which = cv->latchedString ? "latched " : "";
        // The 10 is everything around name and value: "seta " is 5, the space 1, the quotes 2 and
        // the line end 2. A line that passes is at most MAX_STRING_CHARS long and fits the buffer
        // below with its terminator.
        if (strlen(cv->name) + strlen(value) + 10 > MAX_STRING_CHARS) {
            Com_Print("^3WARNING: %svalue of variable \"%s\" too long to write to file\n", which, cv->name);
            continue;
        }
        // Needed although creation checks names: Cvar_ValidName lets through an empty name and
        // comment marks.
        if (!Cvar_ReadableName(cv->name)) {
            Com_Print("^3WARNING: name of variable \"%s\" would not read back, not written\n", cv->name);
            continue;
        }
        if (!WritableValue(value)) {
            Com_Print("^3WARNING: %svalue of variable \"%s\" holds a quote or line break, not written\n", which,
                      cv->name);
            continue;
        }
        // A value equal to the default is left out for these cvars, so a changed default in the
        // program reaches the user.
        if ((cv->flags & CVAR_ARCHIVE_ND) && !strcmp(value, cv->resetString))
            continue;
        char line[MAX_STRING_CHARS + 16];
        int len = Com_sprintf(line, sizeof(line), "seta %s \"%s\"\r\n", cv->name, value);
        // The line is a local buffer, so the callback must use or copy it before returning.
        writeLine(line, len);
    }
}

// [SECTION] modules

void Cvar_RegisterForVM(VmCvar *vmCvar, const char *name, const char *defaultValue, uint32_t flags) {
    // The two do not go together: reading the saved value back is an unforced set, which CVAR_ROM
    // refuses, and for a user-created cvar Cvar_Get would force the default over it.
    if ((flags & CVAR_ROM) && (flags & CVAR_ARCHIVE)) {
        Com_DeveloperPrint("^3WARNING: Unsetting CVAR_ROM from cvar '%s', since it is also CVAR_ARCHIVE\n", name);
        flags &= ~CVAR_ROM;
    }
    // Origin, access and status bits that a module may not claim. They are removed and the
    // registration goes on; the module mark itself is added below.
    constexpr uint32_t invalid =
        CVAR_USER_CREATED | CVAR_SERVER_CREATED | CVAR_PROTECTED | CVAR_PRIVATE | CVAR_MODIFIED_BIT | CVAR_NONEXISTENT;
    if (flags & invalid) {
        Com_DeveloperPrint("^3WARNING: VM tried to set invalid flags 0x%02x on cvar '%s'\n", flags & invalid, name);
        flags &= ~invalid;
    }
    ConsoleVariable *cv = Cvar_Find(name);
    // An existing protected cvar gets no new flags or default, but the module still receives a
    // view of it. For a private one it receives nothing.
    if (cv && (cv->flags & (CVAR_PROTECTED | CVAR_PRIVATE))) {
        Com_DeveloperPrint("^3WARNING: VM tried to register protected cvar '%s' with value '%s'%s\n", name,
                           defaultValue, (flags & ~cv->flags) ? " and new flags" : "");
        if (cv->flags & CVAR_PRIVATE)
            return;
    } else {
        cv = Cvar_Get(name, defaultValue, flags | CVAR_VM_CREATED);
    }
    // A module may register without a view, and Cvar_Get returns nullptr when there is no room.
    if (!vmCvar || !cv)
        return;
    vmCvar->handle = (int32_t)(cv - cvarTable);
    // Never equals a real count, so the update below copies the value at once.
    vmCvar->modificationCount = -1;
    Cvar_Update(vmCvar);
}

// Cheap to call often: as long as the counts agree nothing is copied. A view whose cvar was unset
// keeps its last contents.
void Cvar_Update(VmCvar *vmCvar) {
    // The handle comes from module memory: compared unsigned, so negatives are refused too.
    if ((unsigned)vmCvar->handle >= (unsigned)cvarSlotsUsed)
        Com_Error(ERROR_DROP, "Cvar_Update: handle out of range");
    ConsoleVariable *cv = &cvarTable[vmCvar->handle];
    // Private is tested again here, since a module can put any index into the handle.
    if (!cv->name || cv->modificationCount == vmCvar->modificationCount || (cv->flags & CVAR_PRIVATE))
        return;
    vmCvar->modificationCount = cv->modificationCount;
    int len = (int)strlen(cv->string);
    if (len + 1 > MAX_CVAR_VALUE_STRING) {
        Com_Print("^3Cvar_Update: src %s length %d exceeds MAX_CVAR_VALUE_STRING - truncate\n", cv->string, len);
    }
    // Only the text is shortened for the module; the two numbers were parsed from the full string.
    Y_strncpyz(vmCvar->string, cv->string, MAX_CVAR_VALUE_STRING);
    vmCvar->value = cv->value;
    vmCvar->integer = cv->integer;
}

// [SECTION] commands

void Cvar_Print(const ConsoleVariable *cv) {
    Com_Print("\"%s\" is:\"%s^7\"", cv->name, cv->string);
    if (!(cv->flags & CVAR_ROM))
        Com_Print(" default:\"%s^7\"", cv->resetString);
    Com_Print("\n");
    if (cv->latchedString)
        Com_Print("latched: \"%s\"\n", cv->latchedString);
    if (cv->description)
        Com_Print("%s\n", cv->description);
}

// Returns 1 when the first word names a cvar, so the line is dealt with, and 0 when it does not.
// The word alone prints the cvar; otherwise everything after it becomes the value, spaces
// included.
int Cvar_Command(void) {
    ConsoleVariable *cv = Cvar_Find(Cmd_Argument(0));
    if (!cv)
        return 0;
    if (Cmd_ArgumentCount() == 1) {
        Cvar_Print(cv);
        return 1;
    }
    char value[MAX_TOKENIZE_CHARS];
    Y_strncpyz(value, Cmd_ArgumentsFrom(1), sizeof(value));
    // An unforced set, so the console is bound by all protections.
    Cvar_UserSet(cv->name, value);
    return 1;
}

static bool NameMatches(const char *filter, const char *name) {
    return Com_WildcardMatchExt(filter, name);
}

static void Cvar_Print_f(void) {
    if (Cmd_ArgumentCount() != 2) {
        Com_Print("usage: print <variable>\n");
        return;
    }
    ConsoleVariable *cv = Cvar_Find(Cmd_Argument(1));
    if (cv)
        Cvar_Print(cv);
    else
        Com_Print("Cvar %s does not exist.\n", Cmd_Argument(1));
}

// Serves set, seta, sets and setu alike. With a name and no value it acts as print.
static void Cvar_Set_f(void) {
    const char *command = Cmd_Argument(0);
    int argc = Cmd_ArgumentCount();
    if (argc < 2) {
        Com_Print("usage: %s <variable> <value>\n", command);
        return;
    }
    if (argc == 2) {
        Cvar_Print_f();
        return;
    }
    char name[MAX_STRING_CHARS];
    char value[MAX_TOKENIZE_CHARS];
    Y_strncpyz(name, Cmd_Argument(1), sizeof(name));
    Y_strncpyz(value, Cmd_ArgumentsFrom(2), sizeof(value));
    // The fourth letter tells the commands apart: "seta" gives 'a', while plain "set" ends there
    // and gives 0, which adds no flag.
    char kind = command[3] ? (char)y_lowerTable[(unsigned char)command[3]] : 0;
    ConsoleVariable *cv = Cvar_SetChecked(name, value, 0);
    if (!cv)
        return;
    uint32_t add = kind == 'a' ? (uint32_t)CVAR_ARCHIVE : kind == 's' ? (uint32_t)CVAR_SERVERINFO : kind == 'u' ? (uint32_t)CVAR_USERINFO : 0u;
    // The bit goes on after the set, and also when the value was refused, because the record is
    // returned in that case too.
    if (add && !(cv->flags & add)) {
        cv->flags |= add;
        Cvar_ModifiedFlags |= add;
    }
}

static void Cvar_Toggle_f(void) {
    int argc = Cmd_ArgumentCount();
    if (argc < 2) {
        Com_Print("usage: toggle <variable> [value1, value2, ...]\n");
        return;
    }
    const char *name = Cmd_Argument(1);
    // Any non-zero value turns to "0" and zero to "1". A cvar that does not exist yet is created
    // with "1".
    if (argc == 2) {
        ConsoleVariable *cv = Cvar_Find(name);
        Cvar_UserSet(name, (!cv || cv->value == 0.0f) ? "1" : "0");
        return;
    }
    if (argc == 3) {
        Com_Print("toggle: nothing to toggle to\n");
        return;
    }
    const char *current = Cvar_StringValue(name);
    char next[MAX_STRING_CHARS];
    // The first listed value is the answer unless the loop finds a better one. With the list a b
    // c, a leads to b and b to c; c is last, has no successor and is not tested, so it wraps to a.
    // A current value outside the list also gives a.
    Y_strncpyz(next, Cmd_Argument(2), sizeof(next));
    for (int i = 2; i + 1 < argc; i++)
        if (!strcmp(current, Cmd_Argument(i))) {
            Y_strncpyz(next, Cmd_Argument(i + 1), sizeof(next));
            // Stops at the first match, so with a repeated value the earlier position decides.
            break;
        }
    Cvar_UserSet(name, next);
}

static void Cvar_Reset_f(void) {
    if (Cmd_ArgumentCount() != 2) {
        Com_Print("usage: reset <variable>\n");
        return;
    }
    Cvar_Reset(Cmd_Argument(1));
}

static void Cvar_Unset_f(void) {
    if (Cmd_ArgumentCount() != 2) {
        Com_Print("Usage: %s <varname>\n", Cmd_Argument(0));
        return;
    }
    ConsoleVariable *cv = Cvar_Find(Cmd_Argument(1));
    if (!cv)
        return;
    // Others stay because engine code keeps pointers to the cvars it registered, as cvar_cheats
    // does.
    if (cv->flags & CVAR_USER_CREATED)
        Cvar_Unset(cv);
    else
        Com_Print("Error: %s: Variable %s is not user created.\n", Cmd_Argument(0), cv->name);
}

// present tells a missing argument from a given zero, which matters for the caps. Both numbers are
// kept because Cvar_Func_f calculates in int and float side by side.
struct Operand {
    bool  present;
    int   integer;
    float value;
};

static Operand ReadOperand(const char *text) {
    Operand o{};
    // "-" stands for no value, so a high cap can be given alone: "varfunc add x 1 - 10" adds 1 and
    // limits the result to 10.
    if (!text[0] || !strcmp(text, "-"))
        return o;
    o.present = true;
    // A cvar's name takes precedence over reading the text as a number.
    ConsoleVariable *cv = Cvar_Find(text);
    if (cv) {
        o.integer = cv->integer;
        o.value = cv->value;
    } else {
        o.integer = atoi(text);
        o.value = (float)atof(text);
    }
    return o;
}

// Works out an int and a float result side by side and picks one at the end, by the cvar's
// validation and by whether the float is whole.
static void Cvar_Func_f(void) {
    if (Cmd_ArgumentCount() < 3) {
        Com_Print("usage: \n  \\varfunc <add|sub|mul|div|mod|sin|cos> <cvar> <value> [lo.cap] [hi.cap]\n"
                  "  \\varfunc rand <cvar> [base] [modulus]\n");
        return;
    }
    // The position here is the case number in the switch below, with "rand" as 7 and the
    // arithmetic functions up to 4. Keep the two in step.
    static const char *const functions[] = {"add", "sub", "mul", "div", "mod", "sin", "cos", "rand"};
    const char *fn = Cmd_Argument(1);
    int f = -1;
    for (int i = 0; i < 8; i++)
        if (!Y_stricmp(fn, functions[i]))
            f = i;
    if (f < 0) {
        Com_Print("%s: unknown function %s\n", Cmd_Argument(0), fn);
        return;
    }
    const char *name = Cmd_Argument(2);
    ConsoleVariable *cv = Cvar_Find(name);
    // Arithmetic needs a starting value; sin, cos and rand do not, so they may create the cvar.
    if (!cv && f <= 4) {
        Com_Print("Cvar '%s' does not exist.\n", name);
        return;
    }
    // Checked here since the final Cvar_UserSet does not test CVAR_PROTECTED.
    if (cv && (cv->flags & (CVAR_ROM | CVAR_INIT | CVAR_PROTECTED))) {
        Com_Print("Cvar '%s' is write-protected.\n", name);
        return;
    }
    int ival = cv ? cv->integer : 0;
    float fval = cv ? cv->value : 0.0f;
    Operand op = ReadOperand(Cmd_Argument(3));
    Operand lo = ReadOperand(Cmd_Argument(4));
    Operand hi = ReadOperand(Cmd_Argument(5));

    // For rand the arguments mean base and modulus. With rand() giving 17, base 5 and modulus 10
    // the result is (17 + 5) % 10 = 2.
    if (f == 7) {
        ival = rand();
        if (op.present)
            ival = (int)((unsigned)ival + (unsigned)op.integer);
        // Skips a zero modulus and the smallest int with -1, both undefined in C++.
        if (lo.present && lo.integer != 0 && !(lo.integer == -1 && ival == (-2147483647 - 1)))
            ival %= lo.integer;
        fval = (float)ival;
    } else {
        switch (f) {
        case 0:
            // Unsigned arithmetic wraps around, where signed overflow would be undefined.
            // Subtraction and multiplication do the same.
            ival = (int)((unsigned)ival + (unsigned)op.integer);
            fval += op.value;
            break;
        case 1:
            ival = (int)((unsigned)ival - (unsigned)op.integer);
            fval -= op.value;
            break;
        case 2:
            ival = (int)((unsigned)ival * (unsigned)op.integer);
            fval *= op.value;
            break;
        case 3:
            // The smallest int divided by -1 does not fit; that case leaves the value alone.
            if (op.integer != 0 && !(op.integer == -1 && ival == (-2147483647 - 1)))
                ival /= op.integer;
            // Has a test of its own: an operand of 0.5 has integer 0 but value 0.5, so the float
            // is divided while the int is left alone.
            if (op.value != 0.0f)
                fval /= op.value;
            break;
        case 4:
            if (op.integer != 0 && !(op.integer == -1 && ival == (-2147483647 - 1))) {
                ival %= op.integer;
                // Converting a float outside the int range is undefined, so such a value stays as
                // it is. Inside it the fraction is dropped first: 7.5 mod 4 gives 3.
                if (fval > -2147483648.0f && fval < 2147483648.0f)
                    fval = (float)((int)fval % op.integer);
            }
            break;
        case 5:
            ival = (int)sinf((float)op.integer);
            fval = sinf(op.value);
            break;
        case 6:
            ival = (int)cosf((float)op.integer);
            fval = cosf(op.value);
            break;
        }
        if (lo.present) {
            if (ival < lo.integer)
                ival = lo.integer;
            if (fval < lo.value)
                fval = lo.value;
        }
        // Applied after the low cap, so if the two cross, the high one decides.
        if (hi.present) {
            if (ival > hi.integer)
                ival = hi.integer;
            if (fval > hi.value)
                fval = hi.value;
        }
    }
    const char *text;
    if (cv && cv->validation == CV_INTEGER)
        text = Com_TempFormat("%i", ival);
    else if (Y_IsIntegral(fval))
        text = Com_TempFormat("%i", (int)fval);
    else
        text = Com_TempFormat("%f", fval);
    // Large enough for the longest "%f" text of a finite float: sign, 39 digits, point and 6
    // decimals make 47 characters.
    char copy[64];
    Y_strncpyz(copy, text, sizeof(copy));
    char nameCopy[MAX_STRING_CHARS];
    Y_strncpyz(nameCopy, name, sizeof(nameCopy));
    Cvar_UserSet(nameCopy, copy);
}

static void PrintFlagColumns(const ConsoleVariable *cv) {
    static constexpr struct {
        uint32_t flag;
        char     c;
    } columns[] = {{CVAR_SERVERINFO, 'S'}, {CVAR_SYSTEMINFO, 's'}, {CVAR_USERINFO, 'U'},
                   {CVAR_ROM, 'R'},        {CVAR_INIT, 'I'},       {CVAR_ARCHIVE, 'A'},
                   {CVAR_LATCH, 'L'},      {CVAR_CHEAT, 'C'},      {CVAR_USER_CREATED, '?'}};
    // One character for each of the nine columns plus the terminator. An archived, latched cvar
    // shows five spaces, "AL" and two spaces.
    char text[10];
    for (int i = 0; i < 9; i++)
        text[i] = (cv->flags & columns[i].flag) ? columns[i].c : ' ';
    text[9] = '\0';
    Com_Print("%s", text);
}

static void Cvar_List_f(void) {
    const char *filter = Cmd_ArgumentCount() > 1 ? Cmd_Argument(1) : nullptr;
    int total = 0;
    for (ConsoleVariable *cv = cvarList; cv; cv = cv->next) {
        if (!cv->name)
            continue;
        // Counted before the filter, so the total covers the whole list and not just the lines
        // printed.
        total++;
        if (filter && !NameMatches(filter, cv->name))
            continue;
        PrintFlagColumns(cv);
        Com_Print(" %s \"%s\"\n", cv->name, cv->string);
    }
    Com_Print("\n%i total cvars\n", total);
    // The high-water mark of slots, which can exceed the total once cvars have been unset.
    Com_Print("%i cvar indexes\n", cvarSlotsUsed);
}

static void Cvar_ListModified_f(void) {
    const char *filter = Cmd_ArgumentCount() > 1 ? Cmd_Argument(1) : nullptr;
    int total = 0;
    for (ConsoleVariable *cv = cvarList; cv; cv = cv->next) {
        if (!cv->name)
            continue;
        // A waiting value counts as the current one here, so a cvar latched back to its default is
        // not listed.
        const char *value = cv->latchedString ? cv->latchedString : cv->string;
        if (!strcmp(value, cv->resetString))
            continue;
        total++;
        if (filter && !NameMatches(filter, cv->name))
            continue;
        PrintFlagColumns(cv);
        Com_Print(" %s \"%s\", default \"%s\"\n", cv->name, value, cv->resetString);
    }
    Com_Print("\n%i total modified cvars\n", total);
}

static void Cvar_Restart_f(void) {
    // Zero keeps the module-created cvars; they are reset like the others.
    Cvar_Restart(0);
}

// Must run before other code registers or sets cvars, as it empties the table and the lookup.
void Cvar_Init(void) {
    for (int i = 0; i < MAX_CVARS; i++)
        memset(&cvarTable[i], 0, sizeof(cvarTable[i]));
    memset(cvarHash, 0, sizeof(cvarHash));
    cvarList = nullptr;
    cvarSlotsUsed = 0;
    cvarCount = 0;
    // Moved on, not zeroed, so a generation number saved earlier does not match by chance.
    cvarGeneration++;
    cvarNeedsSort = false;
    Cvar_ModifiedFlags = 0;
    memset(groupModified, 0, sizeof(groupModified));
    // Cleared before the first Cvar_Get, so DeveloperMode does not read a record that was just
    // wiped.
    com_developer = nullptr;

    cvar_cheats = Cvar_Get("sv_cheats", "1", CVAR_ROM | CVAR_SYSTEMINFO);
    com_developer = Cvar_Get("developer", "0", CVAR_TEMP);

    Cmd_AddCommand("print", Cvar_Print_f);
    Cmd_AddCommand("toggle", Cvar_Toggle_f);
    // The four set commands share one handler, which looks at the name it was called by.
    Cmd_AddCommand("set", Cvar_Set_f);
    Cmd_AddCommand("sets", Cvar_Set_f);
    Cmd_AddCommand("setu", Cvar_Set_f);
    Cmd_AddCommand("seta", Cvar_Set_f);
    Cmd_AddCommand("reset", Cvar_Reset_f);
    Cmd_AddCommand("unset", Cvar_Unset_f);
    Cmd_AddCommand("varfunc", Cvar_Func_f);
    Cmd_AddCommand("cvarlist", Cvar_List_f);
    Cmd_AddCommand("cvar_modified", Cvar_ListModified_f);
    Cmd_AddCommand("cvar_restart", Cvar_Restart_f);
}
