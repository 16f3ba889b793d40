// Test helpers for the network layer: bit strings in wire order, a reference
// rendering of Huffman-coded fields, print capture and error catching.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "net/net.h"

// The first n bits of a message in wire order (bit 0 of byte 0 first).
inline std::string BitString(const uint8_t *data, int nbits) {
    std::string s;
    for (int i = 0; i < nbits; i++)
        s += (data[i >> 3] >> (i & 7)) & 1 ? '1' : '0';
    return s;
}
inline std::string BitString(const msg_t &msg) { return BitString(msg.data, msg.bit); }

// How a Huffman-mode writer must put a value of the given width on the wire,
// built straight from the code table: low (n mod 8) bits plain, then each byte's code.
inline std::string HuffField(uint32_t value, int width) {
    int n = width < 0 ? -width : width;
    if (n < 32)
        value &= (1u << n) - 1;
    std::string s;
    for (int i = 0; i < (n & 7); i++, value >>= 1)
        s += (value & 1) ? '1' : '0';
    for (int b = 0; b < n / 8; b++, value >>= 8) {
        uint16_t e = msg_hData[value & 0xff];
        for (int i = 0; i < (e & 15); i++)
            s += ((e >> (4 + i)) & 1) ? '1' : '0';
    }
    return s;
}
inline std::string HuffFloat(float f) {
    uint32_t w;
    memcpy(&w, &f, 4);
    return HuffField(w, 32);
}

#include "net_test_core.h"

template <class F> bool CatchError(F &&f, std::string *error = nullptr) {
    std::string ignored;
    return NetTest_RunCatching([](void *p) { (*static_cast<F *>(p))(); }, &f, error ? error : &ignored);
}

// A base seed per test, from its name (or VORN_TEST_SEED), printed so a failing
// run can be repeated; loops derive seed + i and trace i.
inline uint32_t TestSeed() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    uint32_t h = 2166136261u;
    for (char c : name)
        h = (h ^ uint8_t(c)) * 16777619u;
    if (const char *env = getenv("VORN_TEST_SEED"))
        h = uint32_t(strtoul(env, nullptr, 0));
    printf("[seed] %s: VORN_TEST_SEED=0x%08x\n", name.c_str(), h);
    return h;
}
