/* A host built the way an MSVC developer builds one: compiled as C or C++
 * by an MSVC-compatible compiler, linked against kxprofile.lib without a C
 * runtime. It declares the queries through kxprofile.h or, with
 * KX_OWN_DECLARATIONS, through its own __declspec(dllimport) declarations,
 * calls each export and prints one line per call:
 *   NAME RESULT TEXT
 * where TEXT is the value handed out (wide values as code units in hex),
 * or "-" when the destination was left as it was. */
#ifdef __cplusplus
#define KX_C extern "C"
#else
#define KX_C
#endif

#if defined(_M_IX86)
#define KX_WINAPI __stdcall
#else
#define KX_WINAPI
#endif

#ifdef KX_OWN_DECLARATIONS
#ifndef __cplusplus
#include <stddef.h>
#endif
typedef int kx_i32;
typedef wchar_t kx_wide;
KX_C __declspec(dllimport) kx_i32 KX_WINAPI KxProfileGetW(const kx_wide* key, kx_wide* value,
                                                          kx_i32 capacity);
KX_C __declspec(dllimport) kx_i32 KX_WINAPI KxProfileGetA(const char* key, char* value,
                                                          kx_i32 capacity);
KX_C __declspec(dllimport) kx_i32 KX_WINAPI KxVerGetW(const kx_wide* app_name, kx_wide* value,
                                                      kx_i32 capacity);
KX_C __declspec(dllimport) kx_i32 KX_WINAPI KxVerGetA(const char* app_name, char* value,
                                                      kx_i32 capacity);
#else
#include "kxprofile.h"
typedef int32_t kx_i32;
typedef KxChar16 kx_wide;
#endif

/* kernel32, declared here: the build has no Windows SDK. */
KX_C __declspec(dllimport) void* KX_WINAPI GetStdHandle(unsigned long which);
KX_C __declspec(dllimport) int KX_WINAPI WriteFile(void* file, const void* data, unsigned long size,
                                                    unsigned long* written, void* overlapped);
KX_C __declspec(dllimport) void KX_WINAPI ExitProcess(unsigned int code);

#define KX_CAPACITY 64

static char out[4096];
static unsigned long out_size;

static void put(const char* text) {
    while (*text != '\0' && out_size < sizeof out) out[out_size++] = *text++;
}

static void put_int(long n) {
    char digits[16];
    int count = 0;
    unsigned long u = n < 0 ? (unsigned long)-n : (unsigned long)n;
    if (n < 0) put("-");
    do {
        digits[count++] = (char)('0' + u % 10);
        u /= 10;
    } while (u != 0);
    while (count > 0) {
        char one[2];
        one[0] = digits[--count];
        one[1] = '\0';
        put(one);
    }
}

static void put_hex_unit(unsigned int unit) {
    static const char hex[] = "0123456789ABCDEF";
    char text[5];
    int i;
    for (i = 0; i < 4; ++i) text[i] = hex[(unit >> (12 - 4 * i)) & 0xF];
    text[4] = '\0';
    put(text);
}

/* Widens an ASCII text into `wide`. */
static const kx_wide* widen(const char* text, kx_wide* wide) {
    int i = 0;
    for (; text[i] != '\0'; ++i) wide[i] = (kx_wide)text[i];
    wide[i] = 0;
    return wide;
}

static void wide_query(const char* fn, const char* name, int null_name) {
    kx_wide name_units[KX_CAPACITY];
    kx_wide value[KX_CAPACITY];
    kx_i32 result;
    int i;
    const kx_wide* arg = null_name ? 0 : widen(name, name_units);
    value[0] = 'x';
    value[1] = 0;
    result = fn[2] == 'P' ? KxProfileGetW(arg, value, KX_CAPACITY)
                          : KxVerGetW(arg, value, KX_CAPACITY);
    put(fn);
    put(" ");
    put(null_name ? "(null)" : name);
    put(" ");
    put_int((long)result);
    put(" ");
    if (value[0] == 'x' && value[1] == 0) {
        put("-");
    } else {
        for (i = 0; i < KX_CAPACITY && value[i] != 0; ++i) {
            if (i > 0) put(",");
            put_hex_unit((unsigned int)value[i]);
        }
    }
    put("\n");
}

static void narrow_query(const char* fn, const char* name, int null_name) {
    char value[KX_CAPACITY];
    kx_i32 result;
    value[0] = '-';
    value[1] = '\0';
    result = fn[2] == 'P' ? KxProfileGetA(null_name ? 0 : name, value, KX_CAPACITY)
                          : KxVerGetA(null_name ? 0 : name, value, KX_CAPACITY);
    put(fn);
    put(" ");
    put(null_name ? "(null)" : name);
    put(" ");
    put_int((long)result);
    put(" ");
    put(value);
    put("\n");
}

KX_C void kx_start(void);
KX_C void kx_start(void) {
    unsigned long written = 0;
    wide_query("KxProfileGetW", "greeting", 0);
    wide_query("KxProfileGetW", "kanji", 0);
    wide_query("KxProfileGetW", "missing", 0);
    narrow_query("KxProfileGetA", "greeting", 0);
    narrow_query("KxProfileGetA", "missing", 0);
    wide_query("KxVerGetW", "App", 0);
    wide_query("KxVerGetW", "Other", 0);
    wide_query("KxVerGetW", "", 1);
    narrow_query("KxVerGetA", "App", 0);
    narrow_query("KxVerGetA", "", 1);
    /* STD_OUTPUT_HANDLE */
    WriteFile(GetStdHandle((unsigned long)-11), out, out_size, &written, 0);
    ExitProcess(written == out_size ? 0u : 1u);
}
