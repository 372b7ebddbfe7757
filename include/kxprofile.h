/* kxprofile: signed profile values and per-application version texts.
 *
 * Every function takes three arguments and returns a byte-length result:
 * 2 x the number of UTF-16 code units of the text handed out (terminator
 * excluded, in the narrow forms too), 0 when nothing is handed out, and -1
 * only from the version queries, for a missing application name.
 *
 * A destination that is too small for the text and its terminator is left
 * empty and the full result is returned, so a caller can retry with a
 * larger buffer; a null destination or a capacity of 0 or less is never
 * written to. */
#ifndef KXPROFILE_H
#define KXPROFILE_H

#include <stdint.h>

#if defined(_WIN32)
#ifndef __cplusplus
#include <stddef.h> /* wchar_t, which C has only through a header */
#endif
typedef wchar_t KxChar16;
/* stdcall on x86; x64 has one calling convention. */
#if defined(_M_IX86) || defined(__i386__)
#define KXPROFILE_API __stdcall
#else
#define KXPROFILE_API
#endif
#else
#ifdef __cplusplus
typedef char16_t KxChar16;
#else
#include <uchar.h>
typedef char16_t KxChar16;
#endif
#define KXPROFILE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Looks up `key` (NUL-terminated UTF-16) and copies its verified value into
 * `value`, a buffer of `capacity` code units including the terminator. */
int32_t KXPROFILE_API KxProfileGetW(const KxChar16* key, KxChar16* value,
                                    int32_t capacity);

/* KxProfileGetW for a key in the process's ANSI code page; the value comes
 * back in that code page, into `value` of `capacity` bytes. Unlike the wide
 * form it leaves `value` as it was when there is nothing to hand out (result
 * 0); a value that is found but does not fit is not cut: `value` is left
 * empty and the full result returned, as above. */
int32_t KXPROFILE_API KxProfileGetA(const char* key, char* value, int32_t capacity);

/* The version text recorded for the application `app_name` in "kxver.data"
 * beside the host executable; version texts are not signed. -1 for a null
 * or empty name, which leaves `value` untouched. */
int32_t KXPROFILE_API KxVerGetW(const KxChar16* app_name, KxChar16* value,
                                int32_t capacity);

/* KxVerGetW with narrow strings in the ANSI code page. */
int32_t KXPROFILE_API KxVerGetA(const char* app_name, char* value, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
