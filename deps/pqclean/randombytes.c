/* PQClean draws its own randomness only in its non-deterministic entry points, and ignores the
 * result. Velmir always calls the deterministic ones with coins it drew and checked itself, so a
 * failed draw here can only mean misuse: stop rather than continue with predictable bytes. */
#include <openssl/rand.h>
#include <stdint.h>
#include <stdlib.h>

#include "randombytes.h"

int PQCLEAN_randombytes(uint8_t* output, size_t n) {
    while (n > 0) {
        int chunk = n > (1u << 30) ? (1 << 30) : (int)n;
        if (RAND_bytes(output, chunk) != 1) {
            abort();
        }
        output += chunk;
        n -= (size_t)chunk;
    }
    return 0;
}
