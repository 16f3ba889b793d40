// Digests: MD4 (RFC 1320) folded to the 32-bit block checksum that names packs,
// maps and bytecode images, and MD5 (RFC 1321) for the server's keyed challenge hash.
// Pure functions apart from the two challenge key states, which never leave this file.
#pragma once

#include <cstddef>
#include <cstdint>

// One running digest. Both algorithms share the layout: four chaining words,
// the processed length (counted in 32 bits, as the checksum's peers expect) and a block.
struct DigestState {
    uint32_t state[4];
    uint32_t bytes;
    uint8_t  block[64];
};

void     MD4_Init(DigestState *ctx);
void     MD4_Update(DigestState *ctx, const void *data, size_t length);
void     MD4_Final(DigestState *ctx, uint8_t digest[16]);
void     MD5_Init(DigestState *ctx);
void     MD5_Update(DigestState *ctx, const void *data, size_t length);
void     MD5_Final(DigestState *ctx, uint8_t digest[16]);

uint32_t Com_MD4BlockChecksum(const void *buffer, int length);  // xor of the four digest words

// Challenge keys: made anew at server start and shutdown; never stored, printed or sent.
void     Com_InitChallengeKeys(void);
// The keyed hash of the address bytes the caller picked by address type (4 for
// IPv4 and broadcast, 16 for IPv6, none otherwise), the port as stored (network
// order) and the value. Keys are made on first use if the server has not yet.
uint32_t Com_ChallengeHashBytes(const uint8_t *addressBytes, int addressLength, const uint8_t port[2], int value);
