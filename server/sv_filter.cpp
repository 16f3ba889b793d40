// Ban filters: a tree of tests on a client's userinfo (plus the date and the name
// without colours) read from the filter file; a path of true tests that reaches a
// "drop" refuses the client. The commands "filter" and "filtercmd" add a rule at the
// head, rewrite the file (expired date rules left out) and read it back.
//
// [SECTION] nodes: allocation, freeing
// [SECTION] parser: SV_FilterParse
// [SECTION] evaluation: SV_FilterCheck
// [SECTION] writer and file: SV_FilterWrite SV_FilterReadFile SV_FilterLoad
// [SECTION] dates: SV_AddMinutesToDate SV_AddMonthsToDate
// [SECTION] commands: SV_Filter_f SV_FilterCmd_f
#include "server/sv_local.h"

#include "core/sys.h"
#include "core/utils.h"

#include <stdlib.h>
#include <string.h>

// The values index operatorTexts, so both must keep the same order. Zero doubles as "no operator
// given" in the result of OperatorForToken.
enum FilterOperator : uint8_t {
    FOP_ACTION = 0,
    FOP_WILDCARD = 1,
    FOP_EQUAL = 2,
    FOP_NOT_EQUAL = 3,
    FOP_LESS = 4,
    FOP_LESS_EQUAL = 5,
    FOP_GREATER = 6,
    FOP_GREATER_EQUAL = 7,
};

// The bits combine: a date test with its quoted value has 0x1 + 0x4 + 0x8 = 0xD. FF_REMOVED is set
// only around a rewrite of the file and makes SV_FilterWrite leave the node out; the others come
// from the parser.
enum FilterFlag : uint8_t {
    FF_DATE = 0x1,
    FF_FNAME = 0x2,
    FF_TEXT = 0x4,
    FF_QUOTED = 0x8,
    FF_CVAR = 0x10,
    FF_REMOVED = 0x20,
};

// Nodes along next are alternatives, while child holds what applies once this test is true, so
// going down means "and" and going across means "or". An action has no child. The strings lie in
// the same allocation behind the struct and go with it when it is freed.
struct FilterNode {
    FilterNode *next;
    FilterNode *child;
    const char *key;     // lower case; an action's reason
    const char *text;    // text value (FF_TEXT), or the cvar name after '$'
    // The value to compare with when FF_TEXT is not set.
    int         integer;
    uint8_t     op;
    uint8_t     flags;
};

namespace {

constexpr int MAX_KEY_CHARS = 255;
constexpr int MAX_REASON_CHARS = 999;
// Outside text chooses the nesting; the parser, writer and walks recurse.
constexpr int MAX_FILTER_DEPTH = 32;

// Each text brings its own trailing blank, so the writer can put it right before the value, and a
// left-out operator leaves no gap.
const char *const operatorTexts[8] = {"", "* ", "== ", "!= ", "< ", "<= ", "> ", ">= "};

// The state kept between calls: the tree, the stamp of the file it came from, and values made on
// demand during a check. Those last ones hold for one check only, and StartCheck resets them.
struct {
    FilterNode *tree;
    int         nodesMade;
    char        loadedPath[FS_MAX_OSPATH];
    int         loadedSize;
    int64_t     loadedModified, loadedCreated;
    int         lastReadBroken;     // the last read of loadedPath failed on a syntax error
    char        brokenPath[FS_MAX_OSPATH];
    char        reason[MAX_REASON_CHARS + 1];
    char        cleanName[256];
    int         cleanNameMade;
    char        dateText[32];
    int         dateMade;
    int         dateTime;
    // While this is set, SV_FilterLocalDate gives fixedDate in place of the system's time.
    int         clockFixed;
    FilterDate  fixedDate;
} filter;

// [SECTION] nodes

FilterNode *NewNode(const char *key, int keyMax, const char *text) {
    // One allocation holds the struct, the key and the text with their two terminators: key "ip"
    // and text "abc" take 2 + 3 + 2 = 7 bytes behind the struct. Overlong strings are cut. The
    // links, integer, op and flags are not set here, and the parser relies on finding them zero.
    int keyLength = (int)strlen(key);
    if (keyLength > keyMax)
        keyLength = keyMax;
    int textLength = text ? (int)strlen(text) : 0;
    if (textLength > MAX_TOKEN_CHARS - 1)
        textLength = MAX_TOKEN_CHARS - 1;
    FilterNode *node = (FilterNode *)Z_MallocGeneral((int)sizeof(FilterNode) + keyLength + textLength + 2);
    char *storage = (char *)(node + 1);
    memcpy(storage, key, (size_t)keyLength);
    storage[keyLength] = '\0';
    node->key = storage;
    char *value = storage + keyLength + 1;
    memcpy(value, text ? text : "", (size_t)textLength);
    value[textLength] = '\0';
    node->text = value;
    filter.nodesMade++;
    return node;
}

// Walks to the end to keep the order of the file, which matters because the first action reached
// supplies the reason.
void Append(FilterNode **head, FilterNode *node) {
    while (*head)
        head = &(*head)->next;
    *head = node;
}

// Accepts an optional minus and 1 to 24 digits; a lone "-" fails for want of a digit.
bool IsIntegerText(const char *text) {
    const char *s = text[0] == '-' ? text + 1 : text;
    int digits = 0;
    for (; *s; s++, digits++)
        if (*s < '0' || *s > '9')
            return false;
    return digits >= 1 && digits <= 24;
}

// Values beyond the int range stop at its ends, so 3000000000 becomes 2147483647, where a plain
// cast could make it negative.
int SaturatedInteger(const char *text) {
    long long v = strtoll(text, nullptr, 10);   // saturates at the 64-bit range
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}

// Judges the token parsed last, so it has to be called before the next one is fetched.
FilterOperator OperatorForToken(void) {
    switch (com_tokenType) {
    case TT_STAR: return FOP_WILDCARD;
    case TT_EQUAL: return FOP_EQUAL;
    case TT_NOT_EQUAL: return FOP_NOT_EQUAL;
    case TT_LESS: return FOP_LESS;
    case TT_LESS_EQUAL: return FOP_LESS_EQUAL;
    case TT_GREATER: return FOP_GREATER;
    case TT_GREATER_EQUAL: return FOP_GREATER_EQUAL;
    default: return FOP_ACTION;
    }
}

bool IsCloseBrace(const char *token) { return com_tokenType == TT_PUNCTUATION && !strcmp(token, "}"); }

// The kinds differ in where a list ends: LIST_TOP at the end of the text, LIST_BRACED also at a
// closing brace, LIST_LINE also at the end of the line.
enum ListKind { LIST_TOP, LIST_BRACED, LIST_LINE };

// ParseList and ParseTest call each other: a list reads actions and key words, a test reads its
// value and then its child list. Both return the position behind what they took, or null after
// printing an error. Nodes made before an error stay attached to the head and are freed by the
// caller of SV_FilterParse.
const char *ParseList(const char *cursor, int depth, FilterNode **head, ListKind kind);

// One test after its key word; the cursor stands after the key.
const char *ParseTest(const char *cursor, int depth, FilterNode **head, const char *keyWord) {
    char key[MAX_KEY_CHARS + 1];
    Y_strncpyz(key, keyWord, sizeof(key));
    Y_strlwr(key);
    bool isDate = !strcmp(key, "date"), isName = !strcmp(key, "fname");

    const char *token = Com_ParseComplexToken(&cursor, false);
    // Without an operator a date means "before" and another key means "equal", so a rule with a
    // plain date holds until that moment.
    FilterOperator op = isDate ? FOP_LESS : FOP_EQUAL;
    FilterOperator given = OperatorForToken();
    if (given != FOP_ACTION) {
        op = given;
        token = Com_ParseComplexToken(&cursor, false);
    }
    if (com_tokenType != TT_WORD && com_tokenType != TT_STRING) {
        Com_ParseError("expecting value for key '%s' instead of '%s'", key, token);
        return nullptr;
    }
    // Saved here because com_tokenType changes with the next token.
    bool quoted = com_tokenType == TT_STRING;
    if (isDate && !quoted) {
        Com_ParseError("expecting quoted string with 'date' key");
        return nullptr;
    }
    if (isName && !quoted) {
        Com_ParseError("expecting quoted string with 'fname' key");
        return nullptr;
    }
    if (op == FOP_WILDCARD && !quoted) {
        Com_ParseError("expecting value for key '%s' instead of '%s'", key, token);
        return nullptr;
    }

    FilterNode *node;
    // The quotes decide how values are compared: a bare 5 is stored as an integer, while "5" in
    // quotes is text that has to match as a whole.
    if (!quoted && IsIntegerText(token)) {
        node = NewNode(key, MAX_KEY_CHARS, nullptr);
        node->integer = SaturatedInteger(token);
    } else {
        node = NewNode(key, MAX_KEY_CHARS, token);
        node->flags |= FF_TEXT;
        if (quoted)
            node->flags |= FF_QUOTED;
        // A text such as "$name" stands for a cvar that is read at each evaluation, so the rule
        // follows its changes. A lone "$" and a text that begins with "$$" stay plain text.
        if (token[0] == '$' && token[1] && token[1] != '$')
            node->flags |= FF_CVAR;
    }
    node->op = op;
    if (isDate)
        node->flags |= FF_DATE;
    if (isName)
        node->flags |= FF_FNAME;
    // Attached before its children are parsed, so that after an error further on it is still
    // reached from the head and freed.
    Append(head, node);

    // A list at depth 32 may hold actions, but a test in it would need a list at depth 33 and is
    // refused.
    if (depth + 1 > MAX_FILTER_DEPTH) {
        Com_ParseError("rules nested deeper than %i levels", MAX_FILTER_DEPTH);
        return nullptr;
    }
    const char *before = cursor;
    token = Com_ParseComplexToken(&cursor, false);
    if (com_tokenType == TT_PUNCTUATION && !strcmp(token, "{"))
        return ParseList(cursor, depth + 1, &node->child, LIST_BRACED);
    // The word just read already belongs to the child list, so parsing starts again in front of
    // it. In this way ip "x" name "y" drop becomes a drop under name under ip, and both tests must
    // hold.
    if (com_tokenType == TT_WORD)
        return ParseList(before, depth + 1, &node->child, LIST_LINE);
    // After a line end only an opening brace may follow; a child without braces has to stand on
    // the same line as its test.
    if (com_tokenType == TT_END_OF_LINE || com_tokenType == TT_END_OF_TEXT) {
        token = Com_ParseComplexToken(&cursor, true);
        if (com_tokenType == TT_PUNCTUATION && !strcmp(token, "{"))
            return ParseList(cursor, depth + 1, &node->child, LIST_BRACED);
        Com_ParseError("expecting new section/action node");
        return nullptr;
    }
    // A test without children would never reach an action.
    Com_ParseError("unexpected '%s'", token);
    return nullptr;
}

const char *ParseList(const char *cursor, int depth, FilterNode **head, ListKind kind) {
    // Counts tests and actions so that empty braces can be refused. An empty top list is allowed,
    // which makes an empty file valid.
    int count = 0;
    for (;;) {
        const char *before = cursor;
        const char *token = Com_ParseComplexToken(&cursor, false);
        if (com_tokenType == TT_END_OF_LINE) {
            if (kind != LIST_LINE)
                continue;
            if (!count) {
                Com_ParseError("unexpected newline");
                return nullptr;
            }
            return before;   // every enclosing line list ends at the same line end
        }
        if (com_tokenType == TT_END_OF_TEXT) {
            // An open brace at the end may close there, but a test needs a child.
            if (kind == LIST_BRACED && !count) {
                Com_ParseError("expecting new section/action node");
                return nullptr;
            }
            return cursor;
        }
        if (IsCloseBrace(token) && kind == LIST_BRACED && count)
            return cursor;
        if (com_tokenType != TT_WORD) {
            Com_ParseError("unexpected key/action '%s'", token);
            return nullptr;
        }
        count++;
        if (!Y_stricmp(token, "drop")) {
            // The reason is optional, so the position after the word is kept; a line end, the end
            // of the text or a closing brace is given back for the loop to handle.
            const char *afterDrop = cursor;
            token = Com_ParseComplexToken(&cursor, false);
            const char *reason = "";
            if (com_tokenType == TT_STRING) {
                reason = token;
            } else if (com_tokenType == TT_END_OF_LINE || com_tokenType == TT_END_OF_TEXT || IsCloseBrace(token)) {
                cursor = afterDrop;
            } else {
                Com_ParseError("unexpected '%s'", token);
                return nullptr;
            }
            // NewNode copies the reason, and must do so before the next token is read, since the
            // reason may point to the current one.
            FilterNode *action = NewNode(reason, MAX_REASON_CHARS, nullptr);
            action->op = FOP_ACTION;
            Append(head, action);
            continue;
        }
        char word[MAX_TOKEN_CHARS];
        Y_strncpyz(word, token, sizeof(word));
        cursor = ParseTest(cursor, depth, head, word);
        if (!cursor)
            return nullptr;
    }
}

// [SECTION] evaluation

void MakeDateText(void) {
    // Fixed widths and the order from year down to minute make text order the same as time order,
    // which is why date tests can use the ordinary string comparison.
    FilterDate d;
    SV_FilterLocalDate(&d);
    Com_sprintf(filter.dateText, sizeof(filter.dateText), "%04i-%02i-%02i %02i:%02i", d.year, d.month, d.day, d.hour,
                d.minute);
    filter.dateMade = 1;
    filter.dateTime = Sys_ElapsedMilliseconds();
}

// Finds what a test looks at: the current date, the name without colours, or the userinfo value
// under the key. The first two are made once per check and reused. All but date tests need
// Info_ParseToCache to have run for the client.
const char *Subject(const FilterNode *node) {
    if (node->flags & FF_DATE) {
        if (!filter.dateMade)
            MakeDateText();
        return filter.dateText;
    }
    if (node->flags & FF_FNAME) {
        if (!filter.cleanNameMade) {
            Y_strncpyz(filter.cleanName, Info_CachedValue("name"), sizeof(filter.cleanName));
            Y_CleanString(filter.cleanName);
            filter.cleanNameMade = 1;
        }
        return filter.cleanName;
    }
    return Info_CachedValue(node->key);
}

// The comparison is negative when the subject is below the value: for a test "< 5000" and a
// subject of 4000 it is -1, so the test holds.
bool Holds(int op, int comparison) {
    switch (op) {
    case FOP_EQUAL: return comparison == 0;
    case FOP_NOT_EQUAL: return comparison != 0;
    case FOP_LESS: return comparison < 0;
    case FOP_LESS_EQUAL: return comparison <= 0;
    case FOP_GREATER: return comparison > 0;
    case FOP_GREATER_EQUAL: return comparison >= 0;
    default: return false;
    }
}

// Compares instead of subtracting, since a - b can overflow when the values are far apart.
int CompareIntegers(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

// -1 for an action (its reason copied), else whether the test holds.
int SV_FilterEvaluateNode(const FilterNode *node) {
    if (node->op == FOP_ACTION) {
        Y_strncpyz(filter.reason, node->key, sizeof(filter.reason));
        return -1;
    }
    const char *subject = Subject(node);
    if (node->flags & FF_TEXT) {
        const char *value = (node->flags & FF_CVAR) ? Cvar_StringValue(node->text + 1) : node->text;
        // The rule's value is the pattern and the client's value is the text it is tried on.
        if (node->op == FOP_WILDCARD)
            return Com_WildcardMatch(value, subject) ? 1 : 0;
        // Quoted text is compared without regard to case. An unquoted word, such as a cvar
        // reference, is compared as a number, and atoi gives 0 for text that doesn't start with
        // one.
        if (node->flags & FF_QUOTED)
            return Holds(node->op, Y_stricmp(subject, value));
        return Holds(node->op, CompareIntegers(atoi(subject), atoi(value)));
    }
    return Holds(node->op, CompareIntegers(atoi(subject), node->integer));
}

// Whether the walk reached an action.
bool SV_FilterWalk(const FilterNode *list) {
    // Goes depth first, and the first action reached ends the whole walk with its reason. A true
    // test whose children lead to no action doesn't end it: the next sibling is tried.
    for (const FilterNode *node = list; node; node = node->next) {
        int result = SV_FilterEvaluateNode(node);
        if (result < 0)
            return true;
        if (result && SV_FilterWalk(node->child))
            return true;
    }
    return false;
}

// Has to run before each walk, or the tests would see the clean name of the previous client and an
// old time.
void StartCheck(void) {
    filter.cleanName[0] = '\0';
    filter.cleanNameMade = 0;
    filter.reason[0] = '\0';
    filter.dateMade = 0;
}

// Counts the tests of the form "before a date" at any depth, the form a plain date gets. Zero
// means that no rule can expire, which spares SV_FilterLoad the work.
int CountExpiring(const FilterNode *list) {
    int n = 0;
    for (const FilterNode *node = list; node; node = node->next) {
        if ((node->flags & FF_DATE) && node->op == FOP_LESS)
            n++;
        n += CountExpiring(node->child);
    }
    return n;
}

void MarkSubtree(FilterNode *list) {
    for (FilterNode *node = list; node; node = node->next) {
        node->flags |= FF_REMOVED;
        MarkSubtree(node->child);
    }
}

void ClearMarks(FilterNode *list) {
    for (FilterNode *node = list; node; node = node->next) {
        node->flags &= ~FF_REMOVED;
        ClearMarks(node->child);
    }
}

// A "before" test that is now false has expired: it is marked with all that hangs below it and
// counts as one. Other tests are searched but not evaluated, so no client's userinfo is needed
// here.
int MarkExpiredIn(FilterNode *list) {
    int marked = 0;
    for (FilterNode *node = list; node; node = node->next) {
        if ((node->flags & FF_DATE) && node->op == FOP_LESS && !SV_FilterEvaluateNode(node)) {
            node->flags |= FF_REMOVED;
            MarkSubtree(node->child);
            marked++;
            continue;
        }
        marked += MarkExpiredIn(node->child);
    }
    return marked;
}

// A parent goes exactly when all its children went.
bool PropagateMarks(FilterNode *list) {
    // Works from the bottom up. A test on ip with two date tests below it stays while one of them
    // is live and goes when both have expired. It has to go then, because it would be written with
    // empty braces, which the parser refuses.
    bool all = true;
    for (FilterNode *node = list; node; node = node->next) {
        if (node->child) {
            if (PropagateMarks(node->child))
                node->flags |= FF_REMOVED;
            else
                node->flags &= ~FF_REMOVED;
        }
        if (!(node->flags & FF_REMOVED))
            all = false;
    }
    return all;
}

// Returns the number of expired date tests; with none, the tree keeps its marks unchanged.
int MarkExpired(void) {
    StartCheck();
    int marked = MarkExpiredIn(filter.tree);
    if (marked)
        PropagateMarks(filter.tree);
    return marked;
}

// [SECTION] writer and file

// The file under the home path's game folder; false (and nothing) for a name that
// could leave it.
bool FilterPath(const char *name, char *path, int size) {
    if (FS_IsUnsafePath(name) || FS_CheckDirTraversal(name) || !strcmp(name, "..")) {
        Com_Print("^3sv_filter: refusing file name '%s'\n", name);
        path[0] = '\0';
        return false;
    }
    Y_strncpyz(path, FS_MakeOSPath(FS_GetHomePath(), FS_GetCurrentGameDir(), name), size);
    return true;
}

// Size and both times together stand for the content of the file; a difference in one of them
// counts as a changed file.
struct FileStamp {
    int     size;
    int64_t modified, created;
};

// Also false when nothing is remembered or the file can't be examined, which makes the callers
// read it.
bool SameAsLoaded(const char *path) {
    if (!filter.loadedPath[0] || strcmp(path, filter.loadedPath))
        return false;
    FileStamp s = {};
    if (!Sys_FileStats(path, &s.size, &s.modified, &s.created))
        return false;
    return s.size == filter.loadedSize && s.modified == filter.loadedModified && s.created == filter.loadedCreated;
}

// To be called only after a successful read, so that an equal stamp means the tree in memory came
// from this very file.
void RememberLoaded(const char *path) {
    Y_strncpyz(filter.loadedPath, path, sizeof(filter.loadedPath));
    Sys_FileStats(path, &filter.loadedSize, &filter.loadedModified, &filter.loadedCreated);
}

// Through a temporary file and a rename, so the old list survives a failed write.
void WriteTree(const char *path) {
    // A file with a syntax error was not loaded, so the tree lacks its rules, and writing the tree
    // would replace them with the new rule alone.
    if (filter.lastReadBroken && !strcmp(path, filter.brokenPath)) {
        Com_Print("^3%s has errors: fix it before new rules are written to it\n", path);
        return;
    }
    char temporary[FS_MAX_OSPATH + 8];
    Com_sprintf(temporary, sizeof(temporary), "%s.tmp", path);
    FS_CreatePath(temporary);
    FILE *file = Sys_OpenFile(temporary, "wb");
    if (!file) {
        Com_Print("^3cannot write %s\n", temporary);
        return;
    }
    SV_FilterWrite(filter.tree, 0, file);
    // Buffered output may fail as late as fclose, so both results count. The call stands first in
    // the condition so that the file is closed even after an earlier error.
    bool written = !ferror(file);
    written = fclose(file) == 0 && written;
    if (!written || !Sys_RenameFile(temporary, path)) {
        Com_Print("^3cannot write %s\n", path);
        Sys_RemoveFile(temporary);
    }
}

}  // namespace

// After a null return, the nodes made so far are still in *head and the caller must free them. The
// text may be freed afterwards, as the nodes hold copies.
const char *SV_FilterParse(const char *text, int depth, FilterNode **head, int braced) {
    return ParseList(text, depth, head, braced ? LIST_BRACED : LIST_TOP);
}

// Recursion follows only the children, whose depth the parser limits, while siblings are handled
// in the loop, so a long list doesn't deepen the stack. The link is read before its node is freed.
void SV_FilterFree(FilterNode *list) {
    while (list) {
        FilterNode *next = list->next;
        SV_FilterFree(list->child);
        Z_Free(list);
        list = next;
    }
}

// An empty string admits the client and another text is the reason to refuse it. That text lies in
// shared storage which the next check overwrites, so it must be used before then. Bots, loopback
// clients and null or bad addresses are let through untested.
const char *SV_FilterCheck(const char *userinfo, const NetAddress *address) {
    if (!address || address->type == NA_BAD || address->type == NA_BOT || address->type == NA_LOOPBACK)
        return "";
    if (!filter.tree)
        return "";
    // Fills the cache in which the tests look up their keys, so it must come before the walk.
    Info_ParseToCache(userinfo);
    StartCheck();
    if (!SV_FilterWalk(filter.tree))
        return "";
    // A drop without a reason needs a text of its own here, as an empty result would admit the
    // client.
    return filter.reason[0] ? filter.reason : "Banned.";
}

// Writes a form the parser can read back. Siblings are separated by a line end, with none after
// the last. Children get braces even if the rule was typed on one line: ip "x" drop becomes ip "x"
// with an opening brace, an indented drop and a closing brace.
void SV_FilterWrite(const FilterNode *list, int depth, FILE *file) {
    bool first = true;
    for (const FilterNode *node = list; node; node = node->next) {
        if (node->flags & FF_REMOVED)
            continue;
        if (!first)
            fputc('\n', file);
        first = false;
        for (int i = 0; i < depth; i++)
            fputc('\t', file);
        if (node->op == FOP_ACTION) {
            if (node->key[0])
                fprintf(file, "drop \"%s\"", node->key);
            else
                fputs("drop", file);
        } else {
            // The default operator is left out: "before" for a date, equality for another key. A
            // date with equality does need its "==", or it would be read back as "before".
            const char *op = operatorTexts[node->op & 7];
            const char *key = (node->flags & FF_DATE) ? "date" : (node->flags & FF_FNAME) ? "fname" : node->key;
            if (node->flags & FF_DATE)
                op = node->op == FOP_LESS ? "" : op;
            else if (node->op == FOP_EQUAL)
                op = "";
            // Quotes are written just where they were read, since they decide between comparing
            // text and comparing numbers.
            if (!(node->flags & FF_TEXT))
                fprintf(file, "%s %s%i", key, op, node->integer);
            else if (node->flags & FF_QUOTED)
                fprintf(file, "%s %s\"%s\"", key, op, node->text);
            else
                fprintf(file, "%s %s%s", key, op, node->text);
        }
        if (node->child) {
            fputs(" {\n", file);
            SV_FilterWrite(node->child, depth + 1, file);
            fputc('\n', file);
            for (int i = 0; i < depth; i++)
                fputc('\t', file);
            fputc('}', file);
        }
    }
}

// The old tree is freed first, so an empty path, a file that can't be opened and a syntax error
// each leave no rules. Only the syntax error sets lastReadBroken, which lets WriteTree create a
// file that doesn't exist yet.
int SV_FilterReadFile(const char *path) {
    SV_FilterFree(filter.tree);
    filter.tree = nullptr;
    filter.nodesMade = 0;
    filter.lastReadBroken = 0;
    if (!path || !path[0])
        return 0;
    FILE *file = Sys_OpenFile(path, "rb");
    if (!file)
        return 0;
    int length = FS_FileLength(file);
    // One extra byte holds the terminator. An empty file therefore parses as an empty tree and
    // counts as a success.
    char *text = (char *)Z_MallocGeneral((length > 0 ? length : 0) + 1);
    int got = length > 0 ? (int)fread(text, 1, (size_t)length, file) : 0;
    fclose(file);
    text[got] = '\0';
    Com_BeginParseSession(path);
    FilterNode *tree = nullptr;
    const char *end = SV_FilterParse(text, 0, &tree, 0);
    Z_Free(text);
    if (!end) {
        SV_FilterFree(tree);
        filter.lastReadBroken = 1;
        Y_strncpyz(filter.brokenPath, path, sizeof(filter.brokenPath));
        return 0;
    }
    filter.tree = tree;
    MakeDateText();
    return 1;
}

// Takes ownership of node, which may be null. The steps build on each other: bring the tree in
// line with the file, put the new rule in front, mark what has expired, write the file and read it
// back.
void SV_FilterLoad(const char *name, FilterNode *node) {
    char path[FS_MAX_OSPATH] = "";
    bool named = name && name[0] && FilterPath(name, path, sizeof(path));
    // Without a usable name filtering ends: the offered rule is freed and the tree emptied.
    if (!named) {
        SV_FilterFree(node);
        filter.loadedPath[0] = '\0';
        SV_FilterReadFile(nullptr);
        return;
    }
    // The file may have been edited since it was loaded, and writing the older tree would undo
    // those edits, so it is read again first. Without a new rule this matters only if an expired
    // one could lead to a write.
    if (node || CountExpiring(filter.tree)) {
        if (!SameAsLoaded(path) && SV_FilterReadFile(path))
            RememberLoaded(path);
    }

    bool write = false;
    if (node) {
        // Only the first top-level node of a command joins the tree; siblings parsed along with it
        // are freed.
        SV_FilterFree(node->next);
        node->next = nullptr;
        // A mark left from earlier would keep its node out of the written file.
        ClearMarks(filter.tree);
        ClearMarks(node);
        // At the head the new rule is tried first, so its reason wins over that of an older rule
        // for the same client.
        node->next = filter.tree;
        filter.tree = node;
        if (CountExpiring(filter.tree))
            MarkExpired();
        write = true;
    } else if (CountExpiring(filter.tree) && MarkExpired()) {
        write = true;
    }
    if (write) {
        WriteTree(path);
        filter.loadedPath[0] = '\0';   // what was written is read back, whatever its stamp
    }

    // Reached with an empty loadedPath after a write, so the shortcut applies only to a file that
    // is already loaded and unchanged.
    if (SameAsLoaded(path))
        return;
    filter.loadedPath[0] = '\0';
    if (SV_FilterReadFile(path)) {
        Com_Print("...%i filter nodes loaded from '%s'\n", filter.nodesMade, name);
        RememberLoaded(path);
    }
}

// A null sv_filter is treated like an empty name and clears the rules.
void SV_FilterReload(void) { SV_FilterLoad(sv_filter ? sv_filter->string : "", nullptr); }

// [SECTION] dates

namespace {

const int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month runs from 1 to 12.
int DaysInMonth(int year, int month) { return month == 2 && LeapYear(year) ? 29 : monthDays[month - 1]; }

// Days since 1970-01-01 of a Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March here, which puts the leap day last; January and February belong
    // to the year before.
    y -= m <= 2;
    // Taking off 399 makes the division round down for negative years, so the year within the era
    // stays between 0 and 399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: April
    // gives 155 / 5 = 31 and May 308 / 5 = 61.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 moves the start of counting from March of year 0 to
    // day 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, FilterDate *date) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. For the last day of an era this is 146096 -
    // 100 + 4 - 1 = 145999, which gives year 399 and not 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int d = (int)(doy - (153 * mp + 2) / 5 + 1);
    // Turns the March-based month back: 0 to 9 become March to December, 10 and 11 become January
    // and February, which also get their year back in the next line.
    int m = (int)(mp < 10 ? mp + 3 : mp - 9);
    date->year = (int)(yoe + era * 400 + (m <= 2));
    date->month = m;
    date->day = d;
}

// The date texts sort in time order only with four-digit years.
void ClampYear(FilterDate *date) {
    if (date->year > 9999)
        *date = {9999, 12, 31, 23, 59};
}

}  // namespace

void SV_AddMinutesToDate(FilterDate *date, int64_t minutes) {
    // The whole date becomes one count of minutes, so carrying into hours, days, months and years
    // needs no special cases.
    int64_t total = (DaysFromCivil(date->year, date->month, date->day) * 24 + date->hour) * 60 + date->minute;
    total += minutes;
    // Rounds down for negative totals too, so the rest stays between 0 and 1439: a total of -1
    // gives day -1 and rest 1439, which is 23:59.
    int64_t days = total >= 0 ? total / 1440 : (total - 1439) / 1440;
    int64_t rest = total - days * 1440;
    CivilFromDays(days, date);
    date->hour = (int)(rest / 60);
    date->minute = (int)(rest % 60);
    ClampYear(date);
}

void SV_AddMonthsToDate(FilterDate *date, int months) {
    // The last day of a month stays a last day: April 30 plus one month is May 31. Other days keep
    // their number unless the month is too short: January 30 plus one month is February 28 or 29.
    bool lastDay = date->day >= monthDays[date->month - 1];
    // Counts months from year 0. November of 2000 plus 3 is 24000 + 10 + 3 = 24013, which splits
    // into year 2001 and remainder 1, February.
    int64_t index = (int64_t)date->year * 12 + (date->month - 1) + months;
    if (index > 9999 * 12 + 11) {
        *date = {9999, 12, 31, 23, 59};
        return;
    }
    date->year = (int)(index / 12);
    date->month = (int)(index % 12) + 1;
    int length = DaysInMonth(date->year, date->month);
    if (lastDay || date->day > length)
        date->day = length;
}

// Checks and commands both take the time from here, so a fixed clock governs the two alike.
void SV_FilterLocalDate(FilterDate *date) {
    if (filter.clockFixed) {
        *date = filter.fixedDate;
        return;
    }
    // The system's fields count years from 1900 and months from 0, hence the offsets below.
    BrokenDownTime t;
    Com_LocalTime(&t);
    *date = {t.year + 1900, t.month + 1, t.dayOfMonth, t.hours, t.minutes};
}

// A null date lets the clock run again.
void SV_FilterFixClock(const FilterDate *date) {
    filter.clockFixed = date != nullptr;
    if (date)
        filter.fixedDate = *date;
}

// [SECTION] commands

namespace {

bool FilterEnabled(void) {
    if (sv_filter && sv_filter->string[0])
        return true;
    Com_Print("Filter system is not enabled.\n");
    // Throws away rules still in memory from the time before the cvar was emptied.
    SV_FilterLoad("", nullptr);
    return false;
}

// A parsed command rule ready to add, or none (after saying why).
FilterNode *ParseCommandRule(const char *text) {
    Com_BeginParseSession("command");
    FilterNode *rule = nullptr;
    if (!SV_FilterParse(text, 0, &rule, 0)) {
        SV_FilterFree(rule);
        return nullptr;
    }
    // With no test in front of it, such an action would refuse each client that is checked.
    if (rule && rule->op == FOP_ACTION) {
        Com_Print("^3Standalone \"drop\" nodes is not allowed!\n");
        SV_FilterFree(rule);
        return nullptr;
    }
    return rule;
}

// "+N" with an optional unit; false after printing why.
bool ParseDuration(const char *text, FilterDate *date) {
    const char *s = text + 1;
    // A first digit of 1 to 9 rules out zero, a second sign and an empty number, so n is at least
    // 1 and a negative minute count is free to stand for months.
    if (*s < '1' || *s > '9') {
        Com_Print("expecting integer value for duration\n");
        return false;
    }
    int64_t n = 0;
    while (*s >= '0' && *s <= '9') {
        // Digits after the ninth are read but ignored. With n at most 999999999 the month count
        // fits an int and the minutes of that many weeks fit 64 bits.
        if (n < 100000000)
            n = n * 10 + (*s - '0');
        s++;
    }
    int64_t minutes = n;
    // "+90" is 90 minutes, "+2h" is 120 and "+1w" is 10080. Months have no fixed length, so they
    // are passed on to calendar arithmetic.
    switch (*s) {
    case '\0': break;
    case 'h': case 'H': minutes = n * 60; break;
    case 'd': case 'D': minutes = n * 1440; break;
    case 'w': case 'W': minutes = n * 10080; break;
    case 'm': case 'M': minutes = -1; break;
    default:
        Com_Print("^3unsupported date suffix '%c'\n", *s);
        return false;
    }
    // One suffix letter is the limit: "+1h5" is refused and the message names the '5'.
    if (*s && s[1]) {
        Com_Print("^3unsupported date suffix '%c'\n", s[1]);
        return false;
    }
    if (minutes < 0)
        SV_AddMonthsToDate(date, (int)n);
    else
        SV_AddMinutesToDate(date, minutes);
    return true;
}

}  // namespace

// Builds the rule as text and sends it through the parser, so the command and the file share one
// syntax. The keys come first, then the date, then the drop, whatever the order of the arguments,
// and each piece nests under the one before, so all tests must hold. The client is dropped once
// the rule is stored.
void SV_Filter_f(void) {
    if (!FilterEnabled())
        return;
    if (Cmd_ArgumentCount() < 2) {
        Com_Print("Usage: %s <id> [key1] [key2] ... [keyN] [date +<duration[h|d|w|m]>|<date> ] [reason <text>]\n"
                  "Default key is \"ip\"\n"
                  "Default duration unit is minutes, h(ours), d(ays), w(eeks), m(onths) suffixes can also be "
                  "specified.\n",
                  Cmd_Argument(0));
        return;
    }
    ServerClient *cl = SV_GetPlayerByHandle();
    if (!cl) {
        Com_Print("Unknown client '%s'\n", Cmd_Argument(1));
        return;
    }
    FilterDate date;
    SV_FilterLocalDate(&date);
    // The keys named in the arguments are looked up in this cache, so it must hold this client's
    // userinfo.
    Info_ParseToCache(cl->userinfo);

    static char rule[4096];
    rule[0] = '\0';
    char reason[MAX_REASON_CHARS + 1] = "";
    char datePiece[32] = "";
    int keys = 0;
    for (int i = 2; i < Cmd_ArgumentCount(); i++) {
        const char *arg = Cmd_Argument(i);
        if (!Y_stricmp(arg, "reason")) {
            if (i + 1 >= Cmd_ArgumentCount()) {
                Com_Print("^3missing reason value\n");
                return;
            }
            Y_strncpyz(reason, Cmd_Argument(++i), sizeof(reason));
        } else if (!Y_stricmp(arg, "date")) {
            if (i + 1 >= Cmd_ArgumentCount()) {
                Com_Print("^3missing date value\n");
                return;
            }
            const char *value = Cmd_Argument(++i);
            if (value[0] == '+') {
                FilterDate until = date;
                if (!ParseDuration(value, &until))
                    return;
                Com_sprintf(datePiece, sizeof(datePiece), " date \"%04i-%02i-%02i %02i:%02i\"", until.year,
                            until.month, until.day, until.hour, until.minute);
            } else {
                // At most 23 characters are kept: with the 7 in front, the closing quote and the
                // terminator that makes 32, the size of datePiece.
                char plain[24];
                Y_strncpyz(plain, value, sizeof(plain));
                Com_sprintf(datePiece, sizeof(datePiece), " date \"%s\"", plain);
            }
        } else {
            // The argument names a key, and the value comes from the client. A key without a
            // usable value is passed over.
            const char *value = Info_CachedValue(arg);
            // A quote in a value would end its text early in the written rule.
            if (!value[0] || !Info_ValidText(value))
                continue;
            char piece[1024];
            Com_sprintf(piece, sizeof(piece), " %s \"%s\"", arg, value);
            if ((int)(strlen(rule) + strlen(piece)) < (int)sizeof(rule))
                Y_strcat(rule, sizeof(rule), piece);
            keys++;
        }
    }
    // When no key gave a value, the rule falls back on the client's address, so it doesn't end up
    // with a drop and no test.
    if (!keys) {
        char piece[1024];
        Com_sprintf(piece, sizeof(piece), " ip \"%s\"", Info_CachedValue("ip"));
        Y_strcat(rule, sizeof(rule), piece);
    }
    if (datePiece[0] && strlen(rule) + strlen(datePiece) < sizeof(rule))
        Y_strcat(rule, sizeof(rule), datePiece);
    char dropPiece[MAX_REASON_CHARS + 16];
    // A reason that can't stand between quotes is left out of the rule, but the client is still
    // told it below.
    if (reason[0] && Info_ValidText(reason))
        Com_sprintf(dropPiece, sizeof(dropPiece), " drop \"%s\"", reason);
    else
        Y_strncpyz(dropPiece, " drop", sizeof(dropPiece));
    // Gives up as a whole, because a rule without its drop would not parse.
    if (strlen(rule) + strlen(dropPiece) >= sizeof(rule)) {
        Com_Print("^3filter rule too long\n");
        return;
    }
    Y_strcat(rule, sizeof(rule), dropPiece);

    Com_DeveloperPrint("bancmd: `%s`\n", rule);
    FilterNode *added = ParseCommandRule(rule);
    if (!added)
        return;
    // From here on the rule belongs to SV_FilterLoad, which may already have freed it on return.
    SV_FilterLoad(sv_filter->string, added);
    SV_DropClient(cl, reason[0] ? reason : "Banned.");
}

void SV_FilterCmd_f(void) {
    if (!FilterEnabled())
        return;
    if (Cmd_ArgumentCount() < 2) {
        Com_Print("Usage: %s <filter format string>\n", Cmd_Argument(0));
        return;
    }
    // Takes the raw command text, because the quotes have to reach the parser to tell text from
    // numbers.
    const char *text = Cmd_CommandText();
    while (*text == ' ' || *text == '\t')
        text++;
    // Steps over the command's name and one separator, so filtercmd ip "x" drop leaves ip "x"
    // drop.
    text += strlen(Cmd_Argument(0));
    if (*text)
        text++;
    static char copy[MAX_STRING_CHARS * 8];   // the tokenizer's buffer is reused by the load
    Y_strncpyz(copy, text, sizeof(copy));
    FilterNode *added = ParseCommandRule(copy);
    if (added)
        SV_FilterLoad(sv_filter->string, added);
}
