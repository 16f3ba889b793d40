// Shared by the files of net/ only.
#pragma once

#include "core/core.h"
#include "net/net.h"

uint16_t MSG_DecodeEntry(int index);   // the static decode table, for the self-check
int32_t  MSG_TruncToInt(double x);     // integer part, wrapped to 32 bits; NaN gives 0

extern int (*net_clock)(void);         // the delay queue's clock; tests set their own
extern int net_socksTimeout;           // ms each SOCKS handshake reply may take; tests shorten it
bool Huff_CompressChecked(msg_t *msg, int offset);   // false (msg unchanged, warning) when the block would not fit
