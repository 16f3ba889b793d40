// Out-of-band packets: plain text and the compressed form whose tail is an
// adaptive-Huffman block; the coder starts from an empty tree for every call.
#include "net/net_local.h"

#include <cstdarg>
#include <cstring>

// ---------------------------------------------------------------------------
// [SECTION] The adaptive tree
// ---------------------------------------------------------------------------
constexpr int HUFF_NYT = 256;          // escape before a byte's first occurrence
constexpr int HUFF_INTERNAL = 257;     // symbol of internal nodes
constexpr int HUFF_MAX_NODES = 768;    // 257 leaves and their internal nodes, with room
constexpr int HUFF_MAX_BLOCK = 65536;  // largest block one call produces or expands

struct HuffNode {
    HuffNode  *left, *right, *parent;
    HuffNode  *next, *prev;     // rank list: next is heavier
    HuffNode **head;            // leader cell of this node's block
    int        weight;
    int        symbol;
};

struct HuffmanTree {
    HuffNode  nodes[HUFF_MAX_NODES];
    HuffNode *leaders[HUFF_MAX_NODES];
    HuffNode **freeCells[HUFF_MAX_NODES];
    int        nodeCount, cellCount, freeCount;
    HuffNode  *leaf[HUFF_NYT + 1];
    HuffNode  *root;
    HuffNode  *listHead;        // always the NYT leaf
};

static void Huff_InitTree(HuffmanTree *t) {
    memset(t, 0, sizeof(*t));
    HuffNode *nyt = &t->nodes[t->nodeCount++];
    nyt->symbol = HUFF_NYT;
    t->root = t->listHead = t->leaf[HUFF_NYT] = nyt;
}

static HuffNode **Huff_GetCell(HuffmanTree *t) {
    if (t->freeCount)
        return t->freeCells[--t->freeCount];
    return &t->leaders[t->cellCount++];
}

static void Huff_FreeCell(HuffmanTree *t, HuffNode **cell) {
    *cell = nullptr;
    t->freeCells[t->freeCount++] = cell;
}

// Exchanges two subtrees. The second slot is looked up after the first change,
// so siblings with a as the left child come out unchanged.
static void Huff_SwapTree(HuffmanTree *t, HuffNode *a, HuffNode *b) {
    HuffNode *pa = a->parent, *pb = b->parent;
    if (pa) {
        if (pa->left == a)
            pa->left = b;
        else
            pa->right = b;
    } else {
        t->root = b;
    }
    if (pb) {
        if (pb->left == b)
            pb->left = a;
        else
            pb->right = a;
    } else {
        t->root = a;
    }
    a->parent = pb;
    b->parent = pa;
}

static void Huff_SwapList(HuffNode *a, HuffNode *b) {
    HuffNode *t = a->next;
    a->next = b->next;
    b->next = t;
    t = a->prev;
    a->prev = b->prev;
    b->prev = t;
    // Neighbours: the two links that pointed at each other now point at themselves.
    if (a->next == a)
        a->next = b;
    if (b->next == b)
        b->next = a;
    if (a->prev == a)
        a->prev = b;
    if (b->prev == b)
        b->prev = a;
    if (a->next)
        a->next->prev = a;
    if (b->next)
        b->next->prev = b;
    if (a->prev)
        a->prev->next = a;
    if (b->prev)
        b->prev->next = b;
}

static void Huff_Increment(HuffmanTree *t, HuffNode *x) {
    if (!x)
        return;
    if (x->next && x->next->weight == x->weight) {
        HuffNode *y = *x->head;
        if (y != x) {
            if (y != x->parent)
                Huff_SwapTree(t, y, x);
            Huff_SwapList(y, x);
        }
    }
    if (x->prev && x->prev->weight == x->weight)
        *x->head = x->prev;
    else
        Huff_FreeCell(t, x->head);
    x->weight++;
    if (x->next && x->next->weight == x->weight) {
        x->head = x->next->head;
    } else {
        x->head = Huff_GetCell(t);
        *x->head = x;
    }
    HuffNode *parent = x->parent;
    if (!parent)
        return;
    Huff_Increment(t, parent);
    if (x->prev == parent) {
        Huff_SwapList(x, parent);
        if (*x->head == x)
            *x->head = parent;
    }
}

// Inserts n right after the list head, in its upper neighbour's block when that
// neighbour has weight 1.
static void Huff_InsertAfterHead(HuffmanTree *t, HuffNode *n) {
    HuffNode *h = t->listHead;
    n->prev = h;
    n->next = h->next;
    if (h->next)
        h->next->prev = n;
    h->next = n;
    if (n->next && n->next->weight == 1) {
        n->head = n->next->head;
    } else {
        n->head = Huff_GetCell(t);
        *n->head = n;
    }
}

static void Huff_AddRef(HuffmanTree *t, int byte) {
    if (t->leaf[byte]) {
        Huff_Increment(t, t->leaf[byte]);
        return;
    }
    HuffNode *nyt = t->leaf[HUFF_NYT];
    HuffNode *n = &t->nodes[t->nodeCount++];
    HuffNode *l = &t->nodes[t->nodeCount++];
    n->symbol = HUFF_INTERNAL;
    n->weight = 1;
    l->symbol = byte;
    l->weight = 1;
    Huff_InsertAfterHead(t, n);
    Huff_InsertAfterHead(t, l);

    n->parent = nyt->parent;
    if (nyt->parent) {
        if (nyt->parent->left == nyt)
            nyt->parent->left = n;
        else
            nyt->parent->right = n;
    } else {
        t->root = n;
    }
    n->left = nyt;
    n->right = l;
    nyt->parent = n;
    l->parent = n;
    t->leaf[byte] = l;
    Huff_Increment(t, n->parent);
}

// ---------------------------------------------------------------------------
// [SECTION] Bounded bit access on a block
// ---------------------------------------------------------------------------
struct HuffBits {
    uint8_t *data;
    int      size;     // bytes that may be touched
    int      bit;
    bool     overflowed;
};

static inline void Huff_PutBit(HuffBits *b, int value) {
    int idx = b->bit >> 3, off = b->bit & 7;
    if (idx < b->size) {
        if (off == 0)
            b->data[idx] = uint8_t(value);
        else
            b->data[idx] |= uint8_t(value << off);
    } else {
        b->overflowed = true;
    }
    b->bit++;
}

// Bits beyond the received block read as 0.
static inline int Huff_GetBit(HuffBits *b) {
    int idx = b->bit >> 3;
    int v = idx < b->size ? (b->data[idx] >> (b->bit & 7)) & 1 : 0;
    b->bit++;
    return v;
}

// The node's path from the root, root first.
static void Huff_SendCode(HuffBits *out, const HuffNode *node) {
    int path[HUFF_MAX_NODES], depth = 0;
    for (const HuffNode *n = node; n->parent && depth < HUFF_MAX_NODES; n = n->parent)
        path[depth++] = n->parent->right == n;
    while (depth > 0)
        Huff_PutBit(out, path[--depth]);
}

// ---------------------------------------------------------------------------
// [SECTION] Compress and expand
// ---------------------------------------------------------------------------
static uint8_t huff_work[HUFF_MAX_BLOCK];

bool Huff_CompressChecked(msg_t *msg, int offset) {
    int size = msg->cursize - offset;
    if (offset < 0 || size <= 0)
        return true;
    if (size > HUFF_MAX_BLOCK - 1 || msg->cursize > msg->maxsize) {
        Com_Print("WARNING: Huff_Compress: %i bytes is more than a block holds\n", size);
        return false;
    }
    const uint8_t *plain = msg->data + offset;

    HuffmanTree tree;
    Huff_InitTree(&tree);
    huff_work[0] = uint8_t(size >> 8);
    huff_work[1] = uint8_t(size);
    HuffBits out = { huff_work, HUFF_MAX_BLOCK, 16, false };
    for (int i = 0; i < size; i++) {
        int c = plain[i];
        if (tree.leaf[c]) {
            Huff_SendCode(&out, tree.leaf[c]);
        } else {
            Huff_SendCode(&out, tree.leaf[HUFF_NYT]);
            for (int k = 7; k >= 0; k--)
                Huff_PutBit(&out, (c >> k) & 1);
        }
        Huff_AddRef(&tree, c);
    }
    int blockSize = (out.bit + 8) >> 3;
    // The coder can expand its input; a block that does not fit is refused whole.
    if (out.overflowed || blockSize > msg->maxsize - offset) {
        Com_Print("WARNING: Huff_Compress: a block of %i bytes does not fit in the %i bytes after offset %i\n",
                  blockSize, msg->maxsize - offset, offset);
        return false;
    }
    // The padding byte after the last code bit carries nothing; never stale bytes.
    for (int i = (out.bit + 7) >> 3; i < blockSize; i++)
        huff_work[i] = 0;
    memcpy(msg->data + offset, huff_work, size_t(blockSize));
    msg->cursize = offset + blockSize;
    return true;
}

void Huff_Compress(msg_t *msg, int offset) { Huff_CompressChecked(msg, offset); }

void Huff_Decompress(msg_t *msg, int offset) {
    int size = msg->cursize - offset;
    if (offset < 0 || size <= 0 || offset > msg->maxsize)
        return;
    if (msg->cursize > msg->maxsize)
        size = msg->maxsize - offset;
    uint8_t *block = msg->data + offset;

    // With a single byte after the offset the second length byte is not there.
    int length = block[0] << 8 | (size > 1 ? block[1] : 0);
    if (length > msg->maxsize - offset)
        length = msg->maxsize - offset;

    HuffmanTree tree;
    Huff_InitTree(&tree);
    HuffBits in = { block, size, 16, false };
    int j = 0;
    for (; j < length; j++) {
        if ((in.bit >> 3) >= size)
            break;
        HuffNode *node = tree.root;
        while (node && node->symbol == HUFF_INTERNAL)
            node = Huff_GetBit(&in) ? node->right : node->left;
        int c = 0;
        if (node && node->symbol == HUFF_NYT) {
            for (int k = 0; k < 8; k++)
                c = (c << 1) | Huff_GetBit(&in);
        } else if (node) {
            c = node->symbol;
        }
        huff_work[j] = uint8_t(c);
        Huff_AddRef(&tree, c);
    }
    // A block that ends early leaves zeros for the bytes it does not hold.
    memset(huff_work + j, 0, size_t(length - j));
    memcpy(block, huff_work, size_t(length));
    msg->cursize = offset + length;
}

// ---------------------------------------------------------------------------
// [SECTION] Out-of-band senders
// ---------------------------------------------------------------------------
void NET_OutOfBandPrint(NetSource sock, const NetAddress *address, const char *format, ...) {
    uint8_t packet[MAX_PACKETLEN];
    memset(packet, 0xff, 4);
    va_list args;
    va_start(args, format);
    // A cut text reports the full area and keeps its terminating 0 in the packet.
    int len = Y_vsnprintf(reinterpret_cast<char *>(packet + 4), MAX_PACKETLEN - 4, format, args);
    va_end(args);
    NET_SendPacket(sock, 4 + len, packet, address);
}

void NET_OutOfBandCompress(NetSource sock, const NetAddress *address, const uint8_t *data, int length) {
    if (length < 0 || length > MAX_OOB_COMPRESSED_DATA) {
        Com_Print("WARNING: NET_OutOfBandCompress: %i bytes is more than the %i a packet carries\n", length,
                  MAX_OOB_COMPRESSED_DATA);
        return;
    }
    uint8_t packet[4 + MAX_OOB_COMPRESSED_DATA];
    memset(packet, 0xff, 4);
    if (length)   // no data may come as a null pointer
        memcpy(packet + 4, data, size_t(length));
    msg_t msg;
    MSG_InitRaw(&msg, packet, sizeof(packet));
    msg.cursize = 4 + length;
    if (!Huff_CompressChecked(&msg, 4 + OOB_PLAIN_PREFIX))
        return;
    NET_SendPacket(sock, msg.cursize, packet, address);
}
