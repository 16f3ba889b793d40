// Characteristic numbers of the test game's characters.
#ifndef CHARS_H
#define CHARS_H

// The index constants in character_test.cpp repeat these numbers, so change both together; 79 is
// the highest index accepted.
#define CHARACTERISTIC_NAME           1
#define CHARACTERISTIC_GENDER         2
#define CHARACTERISTIC_ATTACK_SKILL   3
#define CHARACTERISTIC_REACTIONTIME   4
#define CHARACTERISTIC_AIM_ACCURACY   5
#define CHARACTERISTIC_WEAPONJUMPING  6
#define CHARACTERISTIC_CHAT_FILE      21
#define CHARACTERISTIC_LAST           79

#endif
