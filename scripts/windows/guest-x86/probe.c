/* A 32-bit Windows console program that says whether it ran: it prints the size of a pointer and
   ends with a status of its own, both of which a Wine that cannot run it does not give. */
#include <stdio.h>

int main(void) {
    printf("pointer: %u bytes\n", (unsigned)sizeof(void *));
    return 32;
}
