/*
 * Hands the wipe to explicit_bzero, a call optimisers must keep.
 */
#include "SecureMemory.h"

#include <string.h>

void SecureZeroMemory(void* p, size_t cb) {
    if (p && cb) explicit_bzero(p, cb);
}
