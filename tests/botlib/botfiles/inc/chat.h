// Chat numbers of the test game.
#ifndef CHAT_H
#define CHAT_H

#define CONTEXT_NORMAL    1
#define CONTEXT_REPLY     2
#define MTCONTEXT_MISC    2
#define MTCONTEXT_TELL    4

#define NETNAME           0
#define MESSAGE           2
#define ITEM              1

#define MSG_CHAT          300
#define MSG_HELLO         301
#define MSG_GET           302
// Second number of the MSG_GET pair in match.c; the templates in MTCONTEXT_MISC give 0 there
// instead.
#define ST_ITEM           1

#endif
