/* A host program in C that loads a kxprofile library, queries it and unloads
 * it again, cycle after cycle in one process.
 *
 *   reload_host LIBRARY [options] KEY...
 *     --cycles N      load, query and unload N times (default 1); after each
 *                     unload prints "unloaded", or "STILL LOADED" when the
 *                     library stayed in the process
 *     --variant FILE  before each load, copy the next of the FILEs given (in
 *                     turn, from the first) over LIBRARY
 *     --fn NAME       the export for the KEYs after it: KxProfileGetW
 *                     (default), KxProfileGetA, KxVerGetW or KxVerGetA
 *     --cap N         the capacity for the KEYs after it (default 64); the
 *                     destination holds 4096 units whatever the capacity
 *     --null-dest     a null destination for the KEYs after it
 *     KEY             as profile_host takes it (UTF-8, "hex:0041,0042" or
 *                     "null"), or "repeat:N:KEY" for N copies of KEY
 *
 * Every cycle makes the same queries. Each prints "RESULT TEXT" as
 * profile_host prints it, or "RESULT OVERRUN" when the library wrote past
 * the terminator of what it left, past the capacity, or anything at all
 * with a capacity of 0 or less. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_library.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

enum { kUnits = 4096, kSlack = 8, kSentinel = 0xAAAA };

struct Query {
    const char* fn;
    int cap;
    int null_dest;
    int null_key;
    KxChar16* key;
    char* narrow_key;
};

static KxChar16 g_dest[kUnits + kSlack];
static char g_narrow_dest[kUnits + kSlack];

static void* Allocate(size_t size) {
    void* p = malloc(size);
    if (p == NULL) {
        fprintf(stderr, "reload_host: out of memory\n");
        exit(2);
    }
    return p;
}

static void MakeKey(struct Query* q, const char* arg) {
    unsigned long copies = 1, c;
    size_t n, k, length;
    KxChar16* one;
    if (strncmp(arg, "repeat:", 7) == 0) {
        char* rest;
        copies = strtoul(arg + 7, &rest, 10);
        arg = *rest == ':' ? rest + 1 : rest;
    }
    q->null_key = strcmp(arg, "null") == 0;
    length = strlen(arg) + 1;
    one = Allocate(length * sizeof *one);
    n = DecodeKey(arg, one, length);
    q->key = Allocate((n * copies + 1) * sizeof *q->key);
    q->narrow_key = Allocate(n * copies + 1);
    for (c = 0; c < copies; ++c) {
        for (k = 0; k < n; ++k) q->key[c * n + k] = one[k];
    }
    q->key[n * copies] = 0;
    if (strncmp(arg, "hex:", 4) == 0) {
        for (k = 0; k < n * copies; ++k) q->narrow_key[k] = (char)q->key[k];
        q->narrow_key[n * copies] = 0;
    } else {
        size_t bytes = strlen(arg);
        for (c = 0; c < copies; ++c) memcpy(q->narrow_key + c * bytes, arg, bytes);
        q->narrow_key[bytes * copies] = 0;
    }
    free(one);
}

static int IsNarrow(const char* fn) { return fn[strlen(fn) - 1] == 'A'; }

/* Whether the destination shows a write it must not have had. */
static int Overrun(const struct Query* q) {
    int narrow = IsNarrow(q->fn), end = 0, i;
#define UNIT(i) (narrow ? (unsigned)(unsigned char)g_narrow_dest[i] : (unsigned)g_dest[i])
#define SENTINEL (narrow ? 0xAAu : (unsigned)kSentinel)
    if (q->null_dest) return 0;
    if (q->cap <= 0) {
        if (UNIT(0) != 'x' || UNIT(1) != 0) return 1;
        for (i = 2; i < kUnits + kSlack; ++i) {
            if (UNIT(i) != SENTINEL) return 1;
        }
        return 0;
    }
    while (end < kUnits + kSlack && UNIT(end) != 0) ++end;
    if (end >= q->cap || end >= kUnits + kSlack) return 1;
    for (i = (end > 1 ? end : 1) + 1; i < kUnits + kSlack; ++i) {
        if (UNIT(i) != SENTINEL) return 1;
    }
    return 0;
#undef UNIT
#undef SENTINEL
}

static void RunQuery(void* library, const struct Query* q);

#ifdef _WIN32
static void CloseLibrary(void* library) { FreeLibrary((HMODULE)library); }
static int StillLoaded(const char* path) { return GetModuleHandleA(path) != NULL; }
static int CopyOver(const char* from, const char* to) { return CopyFileA(from, to, FALSE) ? 0 : -1; }
#else
static void CloseLibrary(void* library) { dlclose(library); }
static int StillLoaded(const char* path) {
    void* again = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (again == NULL) return 0;
    dlclose(again);
    return 1;
}
/* A new file renamed over the old one, as an installer replaces a library. */
static int CopyOver(const char* from, const char* to) {
    char temp[4096 + 16];
    char buffer[1 << 16];
    size_t n;
    int ok = 1;
    FILE *in, *out;
    snprintf(temp, sizeof temp, "%s.new", to);
    in = fopen(from, "rb");
    if (in == NULL) return -1;
    out = fopen(temp, "wb");
    if (out == NULL) {
        fclose(in);
        return -1;
    }
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) ok = ok && fwrite(buffer, 1, n, out) == n;
    fclose(in);
    if (fclose(out) != 0 || !ok) return -1;
    return rename(temp, to);
}
#endif

static void RunQuery(void* library, const struct Query* q) {
    int i;
    int32_t result;
    const int narrow = IsNarrow(q->fn);
    void* fn = KxFindExport(library, q->fn);
    if (fn == NULL) {
        printf("no %s\n", q->fn);
        return;
    }
    for (i = 0; i < kUnits + kSlack; ++i) {
        g_dest[i] = kSentinel;
        g_narrow_dest[i] = (char)kSentinel;
    }
    g_dest[0] = 'x';
    g_dest[1] = 0;
    g_narrow_dest[0] = 'x';
    g_narrow_dest[1] = 0;
    if (narrow) {
        result = ((NarrowFn)fn)(q->null_key ? NULL : q->narrow_key,
                                q->null_dest ? NULL : g_narrow_dest, q->cap);
    } else {
        result = ((QueryFn)fn)(q->null_key ? NULL : q->key, q->null_dest ? NULL : g_dest, q->cap);
    }
    if (Overrun(q)) {
        printf("%d OVERRUN\n", (int)result);
        return;
    }
    printf("%d", (int)result);
    for (i = 0; i < kUnits; ++i) {
        unsigned unit = narrow ? (unsigned)(unsigned char)g_narrow_dest[i] : (unsigned)g_dest[i];
        if (unit == 0) break;
        printf(narrow ? "%s%02X" : "%s%04X", i == 0 ? " " : ",", unit);
    }
    printf("\n");
}

int main(int argc, char** argv) {
    struct Query* queries = Allocate((size_t)argc * sizeof *queries);
    const char** variants = Allocate((size_t)argc * sizeof *variants);
    int count = 0, variant_count = 0, cycles = 1, report_unload = 0, i, cycle;
    const char* fn = "KxProfileGetW";
    int cap = 64, null_dest = 0;
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc < 2) {
        fprintf(stderr, "usage: reload_host LIBRARY [--cycles N] [--variant FILE]... "
                        "[--fn NAME] [--cap N] [--null-dest] KEY...\n");
        return 2;
    }
    for (i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
            cycles = atoi(argv[++i]);
            report_unload = 1;
        } else if (strcmp(argv[i], "--variant") == 0 && i + 1 < argc) {
            variants[variant_count++] = argv[++i];
        } else if (strcmp(argv[i], "--fn") == 0 && i + 1 < argc) {
            fn = argv[++i];
        } else if (strcmp(argv[i], "--cap") == 0 && i + 1 < argc) {
            cap = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--null-dest") == 0) {
            null_dest = 1;
        } else {
            struct Query* q = &queries[count++];
            q->fn = fn;
            q->cap = cap;
            q->null_dest = null_dest;
            MakeKey(q, argv[i]);
        }
    }
    for (cycle = 0; cycle < cycles; ++cycle) {
        void* library;
        if (variant_count > 0 && CopyOver(variants[cycle % variant_count], argv[1]) != 0) {
            fprintf(stderr, "reload_host: cannot copy %s\n", variants[cycle % variant_count]);
            return 2;
        }
        library = KxOpenLibrary(argv[1]);
        if (library == NULL) {
            fprintf(stderr, "reload_host: cannot load %s\n", argv[1]);
            return 2;
        }
        for (i = 0; i < count; ++i) RunQuery(library, &queries[i]);
        CloseLibrary(library);
        if (report_unload) printf(StillLoaded(argv[1]) ? "STILL LOADED\n" : "unloaded\n");
        fflush(stdout);
    }
    for (i = 0; i < count; ++i) {
        free(queries[i].key);
        free(queries[i].narrow_key);
    }
    free(queries);
    free(variants);
    return 0;
}
