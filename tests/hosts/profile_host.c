/* A host program in C: loads a kxprofile library by path and queries it.
 *
 *   profile_host LIBRARY [options] KEY...
 *     --fn NAME      the export to call: KxProfileGetW (default), KxProfileGetA,
 *                    KxVerGetW or KxVerGetA
 *     --cap N        destination capacity in code units or bytes (default 64)
 *     --null-dest    pass a null destination
 *     --threads N    make each query from N threads released at once
 *     --chdir DIR    change the current directory before the next query
 *     --rename A B   rename the file A to B before the next query
 *     --forge-mapping DIR OTHER
 *                    (Linux) map a file under DIR whose /proc/self/maps line,
 *                    cut where one read of the library's line buffer ends,
 *                    goes on like the line of a mapping of OTHER at the
 *                    library's base address
 *     --peak-memory  print "peak N", the most memory the process has held so
 *                    far, in KiB (Linux's VmHWM; "peak -" elsewhere)
 *     KEY            UTF-8 text for the wide forms, bytes as given for the
 *                    narrow ones; "hex:0041,0042" gives code units (bytes for
 *                    the narrow forms); "null" a null key
 *
 * For each query prints "RESULT TEXT", TEXT being the destination's code
 * units (bytes for the narrow forms) in hex up to its terminator ("x" left
 * from before shows as 0078 or 78), or "OVERRUN" when anything past the
 * capacity was written. The process's locale comes from the environment. */
#ifndef _WIN32
#define _GNU_SOURCE /* dladdr */
#endif
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_library.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <direct.h>
#define chdir _chdir
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif


enum { kMaxUnits = 4096, kSentinel = 0xAAAA };

static QueryFn g_query;
static NarrowFn g_narrow;
static int g_cap = 64;
static int g_null_dest;

struct Call {
    const KxChar16* key;
    const char* narrow_key;
    KxChar16 dest[kMaxUnits + 8];
    char narrow_dest[kMaxUnits + 8];
    int32_t result;
};

static void Prepare(struct Call* call) {
    int i;
    for (i = 0; i < kMaxUnits + 8; ++i) {
        call->dest[i] = kSentinel;
        call->narrow_dest[i] = (char)kSentinel;
    }
    call->dest[0] = 'x';
    call->dest[1] = 0;
    call->narrow_dest[0] = 'x';
    call->narrow_dest[1] = 0;
}

static void Query(struct Call* call) {
    if (g_narrow != NULL) {
        call->result = g_narrow(call->narrow_key, g_null_dest ? NULL : call->narrow_dest, g_cap);
    } else {
        call->result = g_query(call->key, g_null_dest ? NULL : call->dest, g_cap);
    }
}

static void Print(const struct Call* call) {
    int i;
    for (i = g_cap > 2 ? g_cap : 2; i < kMaxUnits + 8; ++i) {
        if (g_narrow != NULL ? call->narrow_dest[i] != (char)kSentinel
                             : call->dest[i] != kSentinel) {
            printf("%d OVERRUN\n", (int)call->result);
            return;
        }
    }
    printf("%d", (int)call->result);
    for (i = 0; i < kMaxUnits; ++i) {
        unsigned unit = g_narrow != NULL ? (unsigned char)call->narrow_dest[i] : call->dest[i];
        if (unit == 0) break;
        printf(g_narrow != NULL ? "%s%02X" : "%s%04X", i == 0 ? " " : ",", unit);
    }
    printf("\n");
}

/* Each query is made from several threads released at once. */
#ifdef _WIN32
static HANDLE g_go;

static DWORD WINAPI ThreadMain(LPVOID arg) {
    WaitForSingleObject(g_go, INFINITE);
    Query((struct Call*)arg);
    return 0;
}

static void QueryFromThreads(struct Call* calls, int threads) {
    HANDLE* ids = calloc((size_t)threads, sizeof *ids);
    int t;
    g_go = CreateEventW(NULL, TRUE, FALSE, NULL);
    for (t = 0; t < threads; ++t) ids[t] = CreateThread(NULL, 0, ThreadMain, &calls[t], 0, NULL);
    SetEvent(g_go);
    for (t = 0; t < threads; ++t) {
        WaitForSingleObject(ids[t], INFINITE);
        CloseHandle(ids[t]);
    }
    CloseHandle(g_go);
    free(ids);
}

static int RenameFile(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

static void PrintPeakMemory(void) { printf("peak -\n"); }

#else
static pthread_barrier_t g_barrier;

static void* ThreadMain(void* arg) {
    pthread_barrier_wait(&g_barrier);
    Query((struct Call*)arg);
    return NULL;
}

static void QueryFromThreads(struct Call* calls, int threads) {
    pthread_t* ids = calloc((size_t)threads, sizeof *ids);
    int t;
    pthread_barrier_init(&g_barrier, NULL, (unsigned)threads);
    for (t = 0; t < threads; ++t) pthread_create(&ids[t], NULL, ThreadMain, &calls[t]);
    for (t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
    pthread_barrier_destroy(&g_barrier);
    free(ids);
}

static int RenameFile(const char* from, const char* to) { return rename(from, to); }

/* The folders and the file made for --forge-mapping, removed at exit; the
 * path is too long for anything but calls relative to each folder. */
enum { kMaxMade = 64 };
static int g_made_parent[kMaxMade];
static int g_made_folder[kMaxMade];
static char g_made_name[kMaxMade][256];
static int g_made_count;

static int MakeAt(int parent, const char* name, int folder) {
    int fd;
    if (g_made_count == kMaxMade || strlen(name) > 255) return -1;
    fd = folder ? (mkdirat(parent, name, 0700) == 0 ? openat(parent, name, O_RDONLY | O_DIRECTORY)
                                                    : -1)
                : openat(parent, name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return -1;
    g_made_parent[g_made_count] = parent;
    g_made_folder[g_made_count] = folder;
    snprintf(g_made_name[g_made_count++], 256, "%s", name);
    return fd;
}

static void RemoveMade(void) {
    while (g_made_count > 0) {
        --g_made_count;
        unlinkat(g_made_parent[g_made_count], g_made_name[g_made_count],
                 g_made_folder[g_made_count] ? AT_REMOVEDIR : 0);
    }
}

/* The column at which the path starts in the library's own line. */
static size_t PathColumn(unsigned long base) {
    char line[8192];
    size_t column = 0;
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL) return 0;
    while (column == 0 && fgets(line, sizeof line, maps) != NULL) {
        const char* slash = strchr(line, '/');
        if (strtoul(line, NULL, 16) == base && slash != NULL) column = (size_t)(slash - line);
    }
    fclose(maps);
    return column;
}

static int ForgeMapping(void* library, const char* dir, const char* other) {
    /* The library reads its memory map a line buffer of this many bytes at a time. */
    const size_t kLineBuffer = 4096 + 256;
    Dl_info info;
    struct stat st;
    char fake[256], name[256], path[512];
    unsigned long base;
    size_t column, cut, length, target;
    int folder, fd, i;
    char* part;
    void* mapped;
    if (dladdr(KxFindExport(library, "KxProfileGetW"), &info) == 0 || stat(other, &st) != 0) {
        return -1;
    }
    base = (unsigned long)info.dli_fbase;
    column = PathColumn(base);
    if (column == 0) return -1;
    /* The cut, counted in the path, falls in the middle of 150 spaces. */
    cut = kLineBuffer - 1 - column;
    folder = open(dir, O_RDONLY | O_DIRECTORY);
    if (folder < 0) return -1;
    length = strlen(dir);
    target = cut - 75 - 1;
    while (length + 1 < target) {
        size_t take = target - length - 1;
        if (take > 200) take = take - 200 < 2 ? 198 : 200;
        memset(name, 'd', take);
        name[take] = '\0';
        folder = MakeAt(folder, name, 1);
        if (folder < 0) return -1;
        length += 1 + take;
    }
    snprintf(fake, sizeof fake, "%150s%lx-%lx r--p 00000000 %02x:%02x %lu ", "", base,
             base + 0x1000, major(st.st_dev), minor(st.st_dev), (unsigned long)st.st_ino);
    folder = MakeAt(folder, fake, 1);
    if (folder < 0) return -1;
    /* Then OTHER's own path, folder by folder. */
    snprintf(path, sizeof path, "%s", other);
    part = strtok(path, "/");
    while (part != NULL) {
        char* next = strtok(NULL, "/");
        folder = MakeAt(folder, part, next != NULL);
        if (folder < 0) return -1;
        if (next == NULL) break;
        part = next;
    }
    fd = folder;
    for (i = 0; i < 4096; ++i) {
        if (write(fd, "", 1) != 1) return -1;
    }
    /* Below the library, so that its line comes first in the map. */
    mapped = mmap((void*)(base - 0x10000000), 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED || (unsigned long)mapped >= base) return -1;
    return 0;
}

static void PrintPeakMemory(void) {
    char line[256];
    FILE* status = fopen("/proc/self/status", "r");
    const char* peak = "-";
    while (status != NULL && fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "VmHWM:", 6) == 0) {
            peak = line + 6;
            while (*peak == ' ' || *peak == '\t') ++peak;
            break;
        }
    }
    printf("peak %.*s\n", (int)strcspn(peak, " \n"), peak);
    if (status != NULL) fclose(status);
}

#endif

int main(int argc, char** argv) {
    int threads = 1, i, t;
    const char* fn = "KxProfileGetW";
    void* library;
    setlocale(LC_ALL, "");
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc < 2) {
        fprintf(stderr, "usage: profile_host LIBRARY [--fn NAME] [--cap N] [--null-dest] [--threads N] KEY...\n");
        return 2;
    }
    library = KxOpenLibrary(argv[1]);
    if (library == NULL) {
        fprintf(stderr, "profile_host: %s: %s\n", argv[1], KxOpenLibraryError());
        return 2;
    }
    for (i = 2; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--fn") == 0) fn = argv[i + 1];
    }
    if (fn[strlen(fn) - 1] == 'A') {
        g_narrow = (NarrowFn)KxFindExport(library, fn);
    } else {
        g_query = (QueryFn)KxFindExport(library, fn);
    }
    if (g_query == NULL && g_narrow == NULL) {
        fprintf(stderr, "profile_host: no %s\n", fn);
        return 2;
    }
    for (i = 2; i < argc; ++i) {
        static KxChar16 key[kMaxUnits + 1];
        static char narrow_key[kMaxUnits + 1];
        struct Call* calls;
        if (strcmp(argv[i], "--fn") == 0 && i + 1 < argc) {
            ++i;
            continue;
        }
        if (strcmp(argv[i], "--cap") == 0 && i + 1 < argc) {
            g_cap = atoi(argv[++i]);
            continue;
        }
        if (strcmp(argv[i], "--null-dest") == 0) {
            g_null_dest = 1;
            continue;
        }
        if (strcmp(argv[i], "--chdir") == 0 && i + 1 < argc) {
            if (chdir(argv[++i]) != 0) return 2;
            continue;
        }
        if (strcmp(argv[i], "--rename") == 0 && i + 2 < argc) {
            if (RenameFile(argv[i + 1], argv[i + 2]) != 0) return 2;
            i += 2;
            continue;
        }
#ifndef _WIN32
        if (strcmp(argv[i], "--forge-mapping") == 0 && i + 2 < argc) {
            atexit(RemoveMade);
            if (ForgeMapping(library, argv[i + 1], argv[i + 2]) != 0) {
                fprintf(stderr, "profile_host: cannot forge a mapping\n");
                return 2;
            }
            i += 2;
            continue;
        }
#endif
        if (strcmp(argv[i], "--peak-memory") == 0) {
            PrintPeakMemory();
            continue;
        }
        if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = atoi(argv[++i]);
            continue;
        }
        key[DecodeKey(argv[i], key, kMaxUnits)] = 0;
        if (strncmp(argv[i], "hex:", 4) == 0) {
            size_t n = DecodeKey(argv[i], key, kMaxUnits), k;
            for (k = 0; k < n; ++k) narrow_key[k] = (char)key[k];
            narrow_key[n] = 0;
        } else {
            snprintf(narrow_key, sizeof narrow_key, "%s", argv[i]);
        }
        calls = calloc((size_t)threads, sizeof *calls);
        for (t = 0; t < threads; ++t) {
            Prepare(&calls[t]);
            calls[t].key = strcmp(argv[i], "null") == 0 ? NULL : key;
            calls[t].narrow_key = strcmp(argv[i], "null") == 0 ? NULL : narrow_key;
        }
        if (threads == 1) {
            Query(&calls[0]);
        } else {
            QueryFromThreads(calls, threads);
        }
        for (t = 0; t < threads; ++t) Print(&calls[t]);
        free(calls);
    }
    return 0;
}
