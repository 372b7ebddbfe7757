/* What the C test hosts share: the queries' types (tools/library loads the
 * library and finds them) and reading keys from the command line. Included
 * by one source file each; everything is static. */
#ifndef KXPROFILE_TESTS_HOST_LIBRARY_H
#define KXPROFILE_TESTS_HOST_LIBRARY_H

#include <stdlib.h>
#include <string.h>

#include "kx_library.h"
#include "kxprofile.h"

typedef int32_t(KXPROFILE_API* QueryFn)(const KxChar16*, KxChar16*, int32_t);
typedef int32_t(KXPROFILE_API* NarrowFn)(const char*, char*, int32_t);

/* Decodes a KEY argument into at most `room` code units: UTF-8 text, or
 * "hex:0041,0042" for the units themselves. Returns the unit count. */
static size_t DecodeKey(const char* arg, KxChar16* out, size_t room) {
    size_t n = 0;
    const unsigned char* s = (const unsigned char*)arg;
    if (strncmp(arg, "hex:", 4) == 0) {
        const char* p = arg + 4;
        while (*p != '\0' && n < room) {
            out[n++] = (KxChar16)strtoul(p, (char**)&p, 16);
            if (*p == ',') ++p;
        }
        return n;
    }
    while (*s != '\0' && n + 2 <= room) {
        unsigned long c = *s++;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra > 0) c &= 0x3Fu >> extra;
        while (extra-- > 0 && *s != '\0') c = (c << 6) | (*s++ & 0x3Fu);
        if (c >= 0x10000) {
            out[n++] = (KxChar16)(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = (KxChar16)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[n++] = (KxChar16)c;
        }
    }
    return n;
}

#endif
