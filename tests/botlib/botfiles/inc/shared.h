// Shared numbers of the test game, included by every file of the tree.
#ifndef SHARED_H
#define SHARED_H

#define INVENTORY_HEALTH      1
#define INVENTORY_ARMOR       2
#define INVENTORY_ROCKETS     3
#define INVENTORY_LAUNCHER    4
#define INVENTORY_NAILS       5

#define WEAPONINDEX_SPIKER    1
#define WEAPONINDEX_LAUNCHER  2

// A weight that grows with need and stays inside a balance range.
#define NEED(amount, low, high)  balance(amount, low, high)
#define NAME(prefix, suffix)     prefix ## suffix
#define QUOTE(x)                 # x

#if defined(SHARED_H) && INVENTORY_ROCKETS == 3
#define SHARED_OK 1
#elif 1
#define SHARED_OK 0
#else
#define SHARED_OK -1
#endif

#endif
