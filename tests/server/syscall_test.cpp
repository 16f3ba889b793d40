// A hostile bytecode module: every system call that takes a pointer, an index, a count
// or a size, with values at the limit and one past it, relative to the module's real
// region (the test module, interpreted). Each bad value ends the level with a drop
// naming the problem; nothing is read or written outside the region.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "server_fixture.h"

namespace {

// Every pointer a row passes is an offset into this region, not a host address, while base turns
// the same offset into a host address so that a setup can plant bytes there. A row places its bad
// value by counting back from size and keeps its good pointers in scratch, so that only one
// argument can be the cause of a refusal.
struct Region {
    uint32_t size;
    uint8_t *base;
    uint32_t scratch;   // free stack room between calls
};

// One call and its outcome. The setup runs against the live region just before the call: it writes
// the bytes the call will read and fills the argument array, call number first. The expected text
// is searched for inside the error text, so it may be just a fragment of the message.
struct Row {
    const char *id;
    std::function<void(intptr_t *args, const Region &r)> setup;
    const char *expect;   // "" when the call must be accepted
};

// It sits at namespace scope so that the lambda handed to RaisesDrop can reach it without
// capturing anything. Rows share it one after another, which is why Args clears it before filling
// it.
intptr_t args[VM_SYSCALL_ARG_COUNT];

// The whole array is zeroed first, so arguments a row leaves out read as 0 and nothing stays from
// the row before. The list must not be longer than VM_SYSCALL_ARG_COUNT, because the loop does not
// check it.
void Args(intptr_t *a, std::initializer_list<intptr_t> values) {
    memset(a, 0, sizeof(intptr_t) * VM_SYSCALL_ARG_COUNT);
    int i = 0;
    for (intptr_t v : values)
        a[i++] = v;
}

// Writes a text into the region and answers its offset.
uint32_t Text(const Region &r, uint32_t offset, const char *text) {
    // The extra byte copies the terminating zero, without which a call could read on into whatever
    // an earlier row left in scratch. Returning the offset lets a row write the text and pass it
    // in the same Args list.
    memcpy(r.base + offset, text, strlen(text) + 1);
    return offset;
}

// A GameSharedEntity record in scratch memory with this entity number.
uint32_t Entity(const Region &r, int number) {
    // The record always starts at scratch and clears its full size, so a row that also needs a
    // text must put it further on. The brush model rows use scratch + 600 for that reason.
    memset(r.base + r.scratch, 0, sizeof(GameSharedEntity));
    ((GameSharedEntity *)(r.base + r.scratch))->s.number = number;
    return r.scratch;
}

// The rows share this fragment because a message is matched by searching within it, so whatever
// else the error says around these words does not matter.
const char *kOutside = "lie outside the module's data";

std::vector<Row> Rows() {
    // The cast through a 32-bit integer sign-extends, so the argument is -1 at full slot width and
    // still -1 when narrowed to an int. Taken as an unsigned 32-bit byte count it would be
    // 4294967295, which the negative size rows expect to see refused.
    const intptr_t M1 = (intptr_t)(int32_t)-1;
    // The limits follow two patterns. A buffer must end before the last byte's far edge: at size -
    // 16 a count of 15 is accepted and 16 is refused, although 16 would end exactly at size.
    // Likewise the cvar record passes at size - 276 and fails at size - 272. Text being read may
    // use the last byte itself. Keep the paired rows together when a limit changes, since the
    // accepted one shows that the refusal is not simply too strict.
    std::vector<Row> rows = {
        // texts
        {"print text outside", [](intptr_t *a, const Region &r) { Args(a, {0, r.size}); }, kOutside},
        {"print text unterminated at the end",
         [](intptr_t *a, const Region &r) {
             // The last 16 bytes hold no zero, so a search for the terminator starting at size -
             // 16 arrives at size without finding one. The start is valid here, which is why the
             // expected message differs from that of a text starting outside.
             memset(r.base + r.size - 16, 'A', 16);
             Args(a, {0, r.size - 16});
         },
         "runs past the module's data"},
        {"print text ending at the last byte",
         [](intptr_t *a, const Region &r) {
             // Fifteen letters fill size - 16 to size - 2 and the zero takes size - 1, the last
             // byte of the region. The text ends inside, so the call must go through.
             memset(r.base + r.size - 16, 'A', 15);
             r.base[r.size - 1] = 0;
             Args(a, {0, r.size - 16});
         },
         ""},
        // cvars, arguments, files
        {"cvar record past the end", [](intptr_t *a, const Region &r) { Args(a, {3, r.size - 272, 0, 0, 0}); }, kOutside},
        {"cvar record at the last aligned place",
         [](intptr_t *a, const Region &r) { Args(a, {3, r.size - 276, Text(r, r.scratch, "yg_hostile"), 0, 0}); }, ""},
        {"cvar update null", [](intptr_t *a, const Region &r) { Args(a, {4, 0}); }, "Game system call 4: NULL pointer"},
        {"cvar update bad handle",
         [](intptr_t *a, const Region &r) {
             // Four bytes of 0x7f make the record's leading integer 0x7f7f7f7f, or 2139062143. The
             // record itself lies inside the region, so the refusal must come from the handle's
             // range and not from the pointer.
             memset(r.base + r.scratch, 0x7f, 4);
             Args(a, {4, r.scratch});
         },
         "Cvar_Update: handle out of range"},
        {"cvar buffer one past", [](intptr_t *a, const Region &r) { Args(a, {7, 0, r.size - 16, 16}); }, kOutside},
        {"cvar buffer at the limit", [](intptr_t *a, const Region &r) { Args(a, {7, 0, r.size - 16, 15}); }, ""},
        {"cvar buffer negative size", [M1](intptr_t *a, const Region &r) { Args(a, {7, 0, r.scratch, M1}); }, kOutside},
        {"argv buffer past", [](intptr_t *a, const Region &r) { Args(a, {9, 0, r.size - 8, 100}); }, kOutside},
        {"file handle out past", [](intptr_t *a, const Region &r) {
             // The file name is valid, so the output pointer alone is at fault. Its four bytes
             // would end exactly at size, which the buffer limit already counts as outside.
             Args(a, {10, Text(r, r.scratch, "x.txt"), r.size - 4, 0}); }, kOutside},
        {"file read past", [](intptr_t *a, const Region &r) { Args(a, {11, r.size - 8, 100, 1}); }, kOutside},
        {"file read negative", [M1](intptr_t *a, const Region &r) { Args(a, {11, r.scratch, M1, 1}); }, kOutside},
        {"file write past", [](intptr_t *a, const Region &r) { Args(a, {12, r.size - 8, 100, 1}); }, kOutside},
        {"console text bad when", [](intptr_t *a, const Region &r) { Args(a, {14, 3, 0}); },
         "Game system call 14: bad exec_when 3"},
        // locate game data
        {"locate 1025 entities", [](intptr_t *a, const Region &r) { Args(a, {15, r.scratch, 1025, 528, r.scratch, 480}); },
         "SV_LocateGameData: bad entity count 1025"},
        {"locate 0 entities", [](intptr_t *a, const Region &r) { Args(a, {15, r.scratch, 0, 528, r.scratch, 480}); },
         "SV_LocateGameData: bad entity count 0"},
        {"locate a stride below the shared record",
         [](intptr_t *a, const Region &r) { Args(a, {15, r.scratch, 4, 100, r.scratch, 480}); },
         "SV_LocateGameData: bad entity size 100"},
        {"locate entities past the end",
         [](intptr_t *a, const Region &r) { Args(a, {15, r.size - 1000, 2, 528, r.scratch, 480}); },
         "SV_LocateGameData: entities located out of data segment"},
        {"locate a client stride below the player state",
         [](intptr_t *a, const Region &r) { Args(a, {15, r.scratch, 2, 528, r.scratch, 400}); },
         "SV_LocateGameData: bad game client size 400"},
        {"locate clients past the end",
         [](intptr_t *a, const Region &r) { Args(a, {15, r.scratch, 2, 528, r.size - 1000, 480}); },
         "SV_LocateGameData: clients located out of data segment"},
        // clients and configstrings
        {"drop client outside the slots", [](intptr_t *a, const Region &r) { Args(a, {16, 5, 0}); }, ""},
        {"server command to sv_maxclients", [](intptr_t *a, const Region &r) {
             // The userinfo rows refuse slot 1, so slot 0 is the only client here and this command
             // is aimed one past it. The call must return without a drop, unlike the userinfo
             // calls with the same number.
             Args(a, {17, 1, Text(r, r.scratch, "print x")}); }, ""},
        {"configstring 1024", [](intptr_t *a, const Region &r) { Args(a, {18, 1024, 0}); },
         "SV_SetConfigstring: bad index 1024"},
        {"configstring -1", [M1](intptr_t *a, const Region &r) { Args(a, {18, M1, 0}); }, "SV_SetConfigstring: bad index -1"},
        {"configstring 1023", [](intptr_t *a, const Region &r) { Args(a, {18, 1023, 0}); }, ""},
        {"get configstring size 0", [](intptr_t *a, const Region &r) { Args(a, {19, 0, r.scratch, 0}); },
         "SV_GetConfigstring: bufferSize == 0"},
        {"get configstring 1024", [](intptr_t *a, const Region &r) { Args(a, {19, 1024, r.scratch, 8}); },
         "SV_GetConfigstring: bad index 1024"},
        {"get configstring buffer past", [](intptr_t *a, const Region &r) { Args(a, {19, 0, r.size - 8, 16}); }, kOutside},
        {"get userinfo slot 1", [](intptr_t *a, const Region &r) { Args(a, {20, 1, r.scratch, 8}); },
         "SV_GetUserinfo: bad index 1"},
        {"get userinfo slot -1", [M1](intptr_t *a, const Region &r) { Args(a, {20, M1, r.scratch, 8}); },
         "SV_GetUserinfo: bad index -1"},
        {"get userinfo size 0", [](intptr_t *a, const Region &r) { Args(a, {20, 0, r.scratch, 0}); },
         "SV_GetUserinfo: bufferSize == 0"},
        {"set userinfo slot 1", [](intptr_t *a, const Region &r) { Args(a, {21, 1, 0}); }, "SV_SetUserinfo: bad index 1"},
        {"serverinfo size 0", [](intptr_t *a, const Region &r) { Args(a, {22, r.scratch, 0}); },
         "SV_GetServerinfo: bufferSize == 0"},
        {"serverinfo buffer past", [](intptr_t *a, const Region &r) { Args(a, {22, r.size - 8, 9}); }, kOutside},
        // brush models and entities
        {"brush model null name", [](intptr_t *a, const Region &r) { Args(a, {23, Entity(r, 70), 0}); },
         "SV_SetBrushModel: NULL"},
        {"brush model not a brush",
         [](intptr_t *a, const Region &r) { Args(a, {23, Entity(r, 70), Text(r, r.scratch + 600, "box")}); },
         "SV_SetBrushModel: box isn't a brush model"},
        {"brush model past the models",
         [](intptr_t *a, const Region &r) { Args(a, {23, Entity(r, 70), Text(r, r.scratch + 600, "*7")}); },
         "CM_InlineModel: bad number"},
        {"brush model entity past the end",
         [](intptr_t *a, const Region &r) { Args(a, {23, r.size - 100, Text(r, r.scratch, "*1")}); }, kOutside},
        {"link entity number 1024", [](intptr_t *a, const Region &r) { Args(a, {30, Entity(r, 1024)}); },
         "SV_SvEntityForGentity: bad gEnt"},
        {"link entity number -5", [](intptr_t *a, const Region &r) { Args(a, {30, Entity(r, -5)}); },
         "SV_SvEntityForGentity: bad gEnt"},
        {"link entity record past the end", [](intptr_t *a, const Region &r) { Args(a, {30, r.size - 516}); }, kOutside},
        {"unlink null", [](intptr_t *a, const Region &r) { Args(a, {31, 0}); }, "Game system call 31: NULL pointer"},
        {"portal state entity -1", [](intptr_t *a, const Region &r) { Args(a, {28, Entity(r, -1), 1}); },
         "SV_SvEntityForGentity: bad gEnt"},
        // traces and queries
        {"trace result past the end", [](intptr_t *a, const Region &r) {
             // The arguments follow the order of SV_Trace: result, start, mins, maxs, end, pass
             // entity and mask. Start and end lie in scratch, leaving the result pointer as the
             // only bad one. The zeros for mins and maxs are taken as absent, as the accepted
             // trace below shows, whereas a zero start is refused.
             Args(a, {24, r.size - 56, r.scratch, 0, 0, r.scratch, 1023, 1}); }, kOutside},
        {"trace null start", [](intptr_t *a, const Region &r) { Args(a, {24, r.scratch, 0, 0, 0, r.scratch, 1023, 1}); },
         "Game system call 24: NULL pointer"},
        {"trace start past the end", [](intptr_t *a, const Region &r) {
             // A vector is three floats, 12 bytes, so at size - 12 it would end exactly at size
             // and is refused. The next row moves it back one aligned step to size - 16, where it
             // ends at size - 4 and is accepted.
             Args(a, {24, r.scratch, r.size - 12, 0, 0, r.scratch, 1023, 1}); }, kOutside},
        {"trace vector at the last aligned place, pass -1", [M1](intptr_t *a, const Region &r) {
             // The twelve bytes are zeroed so that the trace reads the point 0 0 0 as both start
             // and end, not floats made from letters that earlier rows wrote at the end of the
             // region.
             memset(r.base + r.size - 16, 0, 12);
             Args(a, {24, r.scratch, r.size - 16, 0, 0, r.size - 16, M1, 1}); }, ""},
        {"capsule trace pass 5000", [](intptr_t *a, const Region &r) {
             // The result is written at scratch, so the vector is placed 64 bytes further on to
             // keep the two apart. A pass entity number of 5000 must be accepted, since it only
             // says what to ignore.
             memset(r.base + r.scratch + 64, 0, 12);
             Args(a, {43, r.scratch, r.scratch + 64, 0, 0, r.scratch + 64, 5000, 1}); }, ""},
        {"point contents past", [](intptr_t *a, const Region &r) { Args(a, {25, r.size - 8, 1023}); }, kOutside},
        {"entities in box huge maximum", [](intptr_t *a, const Region &r) {
             // The maximum is chosen to overflow. At four bytes per entry, 0x40000001 entries need
             // 0x100000004 bytes, which wraps to 4 in 32 bits. A check that multiplied in 32 bits
             // would see a tiny list that fits, so the size has to be worked out without wrapping.
             Args(a, {32, r.scratch, r.scratch, r.scratch, 0x40000001}); }, kOutside},
        {"entities in box list past", [](intptr_t *a, const Region &r) {
             // Four entries need 16 bytes and only 8 remain after size - 8. The maximum decides
             // this, not the number of entities actually found.
             Args(a, {32, r.scratch, r.scratch, r.size - 8, 4}); }, kOutside},
        {"entity contact entity past", [](intptr_t *a, const Region &r) {
             Args(a, {33, r.scratch, r.scratch, r.size - 100}); }, kOutside},
        {"free bot slot 5", [](intptr_t *a, const Region &r) { Args(a, {35, 5}); }, "SV_BotFreeClient: bad clientNum: 5"},
        {"usercmd slot 1", [](intptr_t *a, const Region &r) { Args(a, {36, 1, r.scratch}); }, "SV_GetUsercmd: bad clientNum:1"},
        {"usercmd out past", [](intptr_t *a, const Region &r) { Args(a, {36, 0, r.size - 24}); }, kOutside},
        {"entity token past", [](intptr_t *a, const Region &r) { Args(a, {37, r.size - 8, 64}); }, kOutside},
        {"file list past", [](intptr_t *a, const Region &r) { Args(a, {38, 0, 0, r.size - 8, 64}); }, kOutside},
        {"debug polygon count -1", [M1](intptr_t *a, const Region &r) { Args(a, {39, 0, M1, r.scratch}); },
         "Game system call 39: bad point count -1"},
        {"debug polygon 200 points kept to 128", [](intptr_t *a, const Region &r) { Args(a, {39, 0, 200, r.scratch}); }, ""},
        {"debug polygon points past", [](intptr_t *a, const Region &r) { Args(a, {39, 0, 2, r.size - 24}); }, kOutside},
        {"local time past", [](intptr_t *a, const Region &r) { Args(a, {41, r.size - 36}); }, kOutside},
        {"snap vector past", [](intptr_t *a, const Region &r) { Args(a, {42, r.size - 12}); }, kOutside},
        // memory and math
        {"memset one past", [](intptr_t *a, const Region &r) { Args(a, {100, r.size - 16, 0, 16}); }, kOutside},
        {"memset at the limit", [](intptr_t *a, const Region &r) { Args(a, {100, r.size - 16, 0, 15}); }, ""},
        {"memset negative count", [M1](intptr_t *a, const Region &r) { Args(a, {100, r.scratch, 0, M1}); }, kOutside},
        {"memcpy source past", [](intptr_t *a, const Region &r) { Args(a, {101, r.scratch, r.size - 8, 16}); }, kOutside},
        {"strncpy unterminated source past", [](intptr_t *a, const Region &r) {
             // No zero lies in the last 8 bytes, so copying up to 100 would keep reading beyond
             // the region. The next row has the same source but a count of 8, where the copy stops
             // at the last byte and is accepted.
             memset(r.base + r.size - 8, 'B', 8);
             Args(a, {102, r.scratch, r.size - 8, 100}); }, kOutside},
        {"strncpy source read exactly to the end", [](intptr_t *a, const Region &r) {
             memset(r.base + r.size - 8, 'B', 8);
             Args(a, {102, r.scratch, r.size - 8, 8}); }, ""},
        {"strncpy overlapping ranges", [](intptr_t *a, const Region &r) {
             // The destination starts one byte after the source, so 15 of the 16 bytes overlap, a
             // case the standard strncpy leaves undefined. With no zero among the 32 letters the
             // full count is copied. The row asserts only that there is no drop, not what the copy
             // holds.
             memset(r.base + r.scratch, 'C', 32);
             Args(a, {102, r.scratch + 1, r.scratch, 16}); }, ""},
        {"matrix out past", [](intptr_t *a, const Region &r) { Args(a, {107, r.scratch, r.scratch, r.size - 36}); }, kOutside},
        {"angle vectors forward past", [](intptr_t *a, const Region &r) { Args(a, {108, r.scratch, r.size - 12, 0, 0}); },
         kOutside},
        {"angle vectors null outputs", [](intptr_t *a, const Region &r) { Args(a, {108, r.scratch, 0, 0, 0}); }, ""},
        {"int text one past", [](intptr_t *a, const Region &r) { Args(a, {112, r.size - 6, 12345}); }, kOutside},
        {"int text at the limit", [](intptr_t *a, const Region &r) { Args(a, {112, r.size - 7, 12345}); }, ""},
        {"float text past", [](intptr_t *a, const Region &r) { Args(a, {113, r.size - 4, 0x3f800000}); }, kOutside},
        {"value lookup buffer past", [](intptr_t *a, const Region &r) {
             // The name is readable text in scratch, so the refusal must come from the 16-byte
             // buffer, which has only 8 bytes left.
             Args(a, {700, r.size - 8, 16, Text(r, r.scratch, "SVF_SELF_PORTAL2_ZNR")}); }, kOutside},
        // bot calls: checked whether or not a library reads them
        {"botlib variable buffer past", [](intptr_t *a, const Region &r) {
             Args(a, {203, Text(r, r.scratch, "x"), r.size - 8, 16}); }, kOutside},
        {"bot entity state past", [](intptr_t *a, const Region &r) { Args(a, {207, 1, r.size - 112}); }, kOutside},
        {"bot command buffer past", [](intptr_t *a, const Region &r) { Args(a, {210, 0, r.size - 8, 16}); }, kOutside},
        {"bot command slot 5", [](intptr_t *a, const Region &r) { Args(a, {210, 5, r.scratch, 16}); }, ""},
        {"bot snapshot entity slot -1", [M1](intptr_t *a, const Region &r) { Args(a, {209, M1, 0}); }, ""},
        {"bot user command past", [](intptr_t *a, const Region &r) { Args(a, {211, 0, r.size - 24}); }, kOutside},
        {"areas in box huge maximum", [](intptr_t *a, const Region &r) {
             // The same wrapping count as in the entity box query: 0x40000001 four-byte entries
             // come to 4 bytes if the product is cut to 32 bits.
             Args(a, {301, r.scratch, r.scratch, r.scratch, 0x40000001}); }, kOutside},
        {"trace areas points past", [](intptr_t *a, const Region &r) {
             // Ten points of 12 bytes need 120 bytes where 100 remain, while the ten area numbers
             // in scratch fit easily. The points array has to be measured by its own element size.
             Args(a, {308, r.scratch, r.scratch, r.scratch, r.size - 100, 10}); }, kOutside},
        {"entity value buffer past", [](intptr_t *a, const Region &r) {
             Args(a, {311, 0, Text(r, r.scratch, "x"), r.size - 8, 16}); }, kOutside},
        {"characteristic string past", [](intptr_t *a, const Region &r) { Args(a, {506, 0, 0, r.size - 8, 16}); }, kOutside},
        {"match variable past", [](intptr_t *a, const Region &r) { Args(a, {519, r.scratch, 0, r.size - 8, 16}); }, kOutside},
        {"goal name past", [](intptr_t *a, const Region &r) { Args(a, {532, 0, r.size - 8, 16}); }, kOutside},
        {"chat message past", [](intptr_t *a, const Region &r) { Args(a, {570, 0, r.size - 8, 16}); }, kOutside},
        {"alternative goals huge maximum", [](intptr_t *a, const Region &r) {
             // Scratch begins 0x4000 bytes before the end, so 0x10000000 records cannot fit
             // whatever their size. For records of 16 bytes or more the product also passes 32
             // bits.
             Args(a, {575, r.scratch, 0, r.scratch, 0, 0, r.scratch, 0x10000000, 0}); }, kOutside},
        // a null record the library would follow is refused; the ones it takes as absent are not
        {"bot entity info null record", [](intptr_t *a, const Region &r) { Args(a, {303, 1, 0}); },
         "Game system call 303: NULL pointer"},
        {"bot character null file name", [](intptr_t *a, const Region &r) { Args(a, {500, 0, 0}); },
         "Game system call 500: NULL pointer"},
        {"areas in box null list with room", [](intptr_t *a, const Region &r) {
             // A null list is judged together with its maximum. Room for 4 entries means something
             // could be stored through the null pointer, so it is refused; with a maximum of 0 in
             // the next row nothing can be stored and the call is accepted.
             Args(a, {301, r.scratch, r.scratch, 0, 4}); }, "Game system call 301: NULL pointer"},
        {"areas in box null list without room", [](intptr_t *a, const Region &r) {
             Args(a, {301, r.scratch, r.scratch, 0, 0}); }, ""},
        {"trace areas without points", [](intptr_t *a, const Region &r) {
             // The points output is optional, so a null is accepted here even with room for 4
             // areas, in contrast to the null area list above.
             Args(a, {308, r.scratch, r.scratch, r.scratch, 0, 4}); }, ""},
        {"nearby item without a long-term goal", [](intptr_t *a, const Region &r) {
             Args(a, {536, 0, r.scratch, r.scratch, 0, 0, 0}); }, ""},
        {"bot command null buffer", [](intptr_t *a, const Region &r) { Args(a, {210, 0, 0, 16}); }, ""},
        {"source name past", [](intptr_t *a, const Region &r) { Args(a, {581, 1, r.size - 100, r.scratch}); }, kOutside},
    };
    // Numbers between and past the tables.
    for (intptr_t n : {46, 99, 114, 199, 212, 299, 319, 399, 424, 499, 582, 699, 701, -1}) {
        // Rows keep bare character pointers, so these texts must outlive the function, hence the
        // static storage. The counter carries on between calls and wraps at 32. One call uses 14
        // slots; adding more than 32 numbers would overwrite the texts of earlier rows.
        static char ids[32][32];
        static char texts[32][48];
        static int k;
        int i = k++ % 32;
        snprintf(ids[i], sizeof(ids[i]), "trap %ld", (long)n);
        snprintf(texts[i], sizeof(texts[i]), "Bad game system trap: %ld", (long)n);
        // The number is captured by value because the setup runs long after this loop has ended.
        // It is the only argument, and Args leaves the rest at 0.
        rows.push_back({ids[i], [n](intptr_t *a, const Region &) { Args(a, {n}); }, texts[i]});
    }
    return rows;
}

// The rows run in order on one level for as long as calls are accepted. A drop ends the level, so
// the row after it begins on a new one. Bytes planted in the region may therefore still be there
// for a later row, and a setup must write whatever it depends on.
TEST(HostileModule, EverySystemCallChecksItsPointersIndicesCountsAndSizes) {
    ServerTestStart();
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.id);
        // After a refused call the server is down, so this starts a level again. After an accepted
        // call both conditions hold and the running level is reused.
        if (!com_sv_running->integer || !gvm)
            StartLevel(VM_MODE_INTERPRETED);
        ASSERT_TRUE(gvm);
        ASSERT_FALSE(VM_IsNative(gvm));
        Region r;
        r.size = VM_DataSize(gvm);
        // Offset 0 is treated as a null pointer by the calls, so the base is found by asking for
        // offset 4 and stepping back by 4. Size and base are read again for each row because the
        // module may have been loaded anew.
        r.base = (uint8_t *)VM_ArgPointer(gvm, 4, 0) - 4;
        r.scratch = r.size - 0x4000;
        // The setup must come after the level is up, since it writes into the module's live
        // memory, and before the call that reads it.
        row.setup(args, r);
        PrintCapture capture;
        bool dropped = RaisesDrop([] { SV_GameSystemCall(args); });
        // The error text is taken only after a drop, so a message from an earlier row cannot
        // satisfy this one.
        std::string error = dropped ? Com_LastErrorText() : "";
        if (row.expect[0]) {
            EXPECT_TRUE(dropped) << capture.text();
            EXPECT_NE(error.find(row.expect), std::string::npos) << error;
            // A refusal must also have ended the level, not merely raised an error. This is what
            // makes the next row start a fresh one.
            EXPECT_EQ(Cvar_IntegerValue("sv_running"), 0);
        } else {
            EXPECT_FALSE(dropped) << error;
        }
    }
    StopLevel();
}

// The same refusals reached from inside the module through the VM.
TEST(HostileModule, TheModuleItselfIsRefusedThroughTheVm) {
    ServerTestStart();
    struct {
        // The first two cases sit on either side of the entity limit: 1025 is refused and 1024
        // accepted. An empty expected text means that no drop may happen.
        const char *command, *expect;
    } cases[] = {
        {"yg_locate 1025", "SV_LocateGameData: bad entity count 1025"},
        {"yg_locate 1024", ""},
        {"yg_badcs -1", "SV_SetConfigstring: bad index -1"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.command);
        // A level is started for each case, so one that dropped cannot affect the next.
        StartLevel(VM_MODE_INTERPRETED);
        bool dropped = false;
        std::string out = Command(c.command, &dropped);
        EXPECT_EQ(dropped, c.expect[0] != 0) << out;
        if (c.expect[0]) {
            EXPECT_NE(out.find(c.expect), std::string::npos) << out;
        }
    }
    // A text just past the region, handed to print by the module.
    StartLevel(VM_MODE_INTERPRETED);
    bool dropped = false;
    // The data size used as an offset names the first byte beyond the region, the smallest offset
    // that is wholly outside. The message is checked only up to the call number, 0 for print.
    std::string out = Command(Com_TempFormat("yg_badprint %u", VM_DataSize(gvm)), &dropped);
    EXPECT_TRUE(dropped);
    EXPECT_NE(out.find("Game system call 0:"), std::string::npos) << out;
    StopLevel();
}

// A drop from the module's own shutdown: the error path frees the module without
// entering it again (a second drop would end the program), and the next level starts.
TEST(HostileModule, ADropInsideTheShutdownEndsTheModuleOnce) {
    ServerTestStart();
    for (const char *end : {"killserver", "map srvtest"}) {
        SCOPED_TRACE(end);
        StartLevel(VM_MODE_INTERPRETED);
        ASSERT_TRUE(gvm);
        // This only prepares the module. The drop comes later, when the command under test shuts
        // the module down and the text 16 bytes past the region is handed to print.
        Command(Com_TempFormat("yg_badshutdown %u", VM_DataSize(gvm) + 16));
        bool dropped = false;
        std::string out = Command(end, &dropped);
        EXPECT_TRUE(dropped) << out;
        EXPECT_NE(out.find("Game system call 0:"), std::string::npos) << out;
        // The module must be gone and the server stopped for both commands. For the map command
        // this also means that the drop kept the new level from starting.
        EXPECT_FALSE(gvm);
        EXPECT_EQ(Cvar_IntegerValue("sv_running"), 0);
    }
    // The last drop must leave nothing behind that stops a level from loading normally.
    StartLevel(VM_MODE_INTERPRETED);
    EXPECT_TRUE(gvm);
    StopLevel();
}

}  // namespace
