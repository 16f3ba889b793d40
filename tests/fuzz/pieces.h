// Inputs that carry several packets: cut at 0xFE 0xFF pairs (the pair itself is
// dropped), each piece handed on in order.
#pragma once

#include <stddef.h>
#include <stdint.h>

template <typename F>
void ForEachPiece(const uint8_t *data, size_t size, size_t start, F &&piece) {
    while (start < size) {
        size_t end = start;
        while (end + 1 < size && !(data[end] == 0xfe && data[end + 1] == 0xff))
            end++;
        if (end + 1 >= size)
            end = size;
        piece(data + start, end - start);
        start = end + 2;
    }
}
