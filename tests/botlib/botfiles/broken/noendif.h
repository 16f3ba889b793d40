// An include that leaves a section open.
#ifdef SHARED_H
#define NOENDIF 1
