// Common utilities of the core: wildcard matching for list filters and paths,
// string-list sorting, the calendar time given to modules and the info-string
// table print. Vec3_Snap is declared with the other vector helpers (vecmath.h).
#pragma once

#include <cstdint>

// Local broken-down time as the modules receive it: nine ints in this order.
struct BrokenDownTime {
    int seconds;
    int minutes;
    int hours;
    int dayOfMonth;
    int month;         // 0..11
    int year;          // years since 1900
    int dayOfWeek;
    int dayOfYear;
    int daylightSaving;
};
static_assert(sizeof(BrokenDownTime) == 36, "handed to game modules as nine ints");

const char *Com_FindPatternNoCase(const char *text, const char *pattern, int patternLength);  // null when absent
int         Com_WildcardMatch(const char *filter, const char *name);      // whole name, '*' and '?'
int         Com_WildcardMatchExt(const char *filter, const char *name);   // beginning of name, also [sets]
int         Com_HasWildcards(const char *text);
int         Com_PathWildcardMatch(const char *filter, const char *path);  // ':' and '\' taken as '/'
void        Com_SortStrings(char **array, int last);                      // ascending, array[0..last]
void        Com_SortStringList(char **list, int count, int fast);         // fast: ascending; else descending
int         Com_LocalTime(BrokenDownTime *out);                           // out may be null
// strncpy for module memory, where the two ranges may overlap: count bytes written,
// the source's up to its terminator and zeros after.
void        Com_StrncpyOverlapping(char *dest, const char *source, uint32_t count);
void        Info_PrintPairs(const char *info);
