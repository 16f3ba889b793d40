// Entry of the headless native program.
#include <cstdio>
int main(int argc, char **argv) {
    printf("Vorn_mulk2019 linux\n");
    return 0;
}
