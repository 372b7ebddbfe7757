/* Asks the Windows profile reader for every row of a cases table and writes
 * the table back with the answers filled in, so that one process (Wine is
 * slow to start) answers them all.
 *
 *   iniprobe CASES_IN CASES_OUT INI_DIR
 *
 * Rows are tab-separated:
 *   file  section  key  default  size  codepage  count  written
 * Only rows whose codepage is this process's ANSI code page (GetACP), or "-"
 * when this process runs under 1252, are answered; the rest are copied as
 * they are, so the caller can run this once per code page. Lines starting
 * with '#' and blank lines are copied as they are.
 *
 * Strings are ASCII with escapes: \\ \t \n \r \s (space) and \uXXXX (one
 * UTF-16 code unit). "written" is every buffer unit the call changed, in
 * hex, with a run of one unit written as XXXX*N; "-" when none were. A unit
 * changed before the start of the buffer is written <XXXX, ahead of the rest.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SENTINEL 0xAAAA
/* Units past the size we pass in, to catch a writer that overruns. */
#define GUARD 8
#define MAX_FIELD 4096

static void die(const char* what, unsigned long line) {
    fprintf(stderr, "iniprobe: %s (line %lu)\n", what, line);
    exit(2);
}

static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Decodes an escaped field into out (NUL-terminated). */
static void unescape(const char* in, WCHAR* out, size_t room, unsigned long line) {
    size_t n = 0;
    while (*in) {
        unsigned unit;
        if (n + 1 >= room) die("field too long", line);
        if ((unsigned char)*in >= 0x80) die("non-ASCII byte in a field; use \\uXXXX", line);
        if (*in != '\\') {
            out[n++] = (WCHAR)*in++;
            continue;
        }
        ++in;
        switch (*in) {
        case '\\': unit = '\\'; ++in; break;
        case 't': unit = '\t'; ++in; break;
        case 'n': unit = '\n'; ++in; break;
        case 'r': unit = '\r'; ++in; break;
        case 's': unit = ' '; ++in; break;
        case 'u': {
            int i;
            unit = 0;
            ++in;
            for (i = 0; i < 4; ++i) {
                int v = hexval(in[i]);
                if (v < 0) die("bad \\u escape", line);
                unit = unit * 16 + (unsigned)v;
            }
            in += 4;
            break;
        }
        default: die("unknown escape", line);
        }
        out[n++] = (WCHAR)unit;
    }
    out[n] = 0;
}

/* Splits line at tabs in place; returns the number of fields. */
static int split(char* line, char** fields, int max) {
    int n = 0;
    fields[n++] = line;
    for (char* p = line; *p; ++p) {
        if (*p == '\t') {
            *p = 0;
            if (n == max) return max + 1;
            fields[n++] = p + 1;
        }
    }
    return n;
}

static char line_buf[1 << 16];
static WCHAR section[MAX_FIELD], key[MAX_FIELD], fallback[1 << 16];
static WCHAR path[MAX_PATH * 4];

int main(int argc, char** argv) {
    FILE *in, *out;
    unsigned long line_no = 0;
    UINT acp = GetACP();
    char acp_text[16];
    WCHAR dir[MAX_PATH * 2];

    if (argc != 4) {
        fprintf(stderr, "usage: iniprobe CASES_IN CASES_OUT INI_DIR\n");
        return 2;
    }
    in = fopen(argv[1], "rb");
    out = fopen(argv[2], "wb");
    if (!in || !out) die("cannot open the cases files", 0);
    if (!MultiByteToWideChar(CP_UTF8, 0, argv[3], -1, dir, MAX_PATH * 2))
        die("bad INI_DIR", 0);
    snprintf(acp_text, sizeof acp_text, "%u", acp);

    while (fgets(line_buf, sizeof line_buf, in)) {
        char* fields[9];
        char original[sizeof line_buf];
        size_t len = strlen(line_buf);
        unsigned long size;
        WCHAR *mem, *buf;
        DWORD count;
        long first, last, i;
        WCHAR file[MAX_FIELD];

        ++line_no;
        if (len && line_buf[len - 1] == '\n') line_buf[--len] = 0;
        else if (!feof(in)) die("line too long", line_no);
        if (len && line_buf[len - 1] == '\r') line_buf[--len] = 0;
        memcpy(original, line_buf, len + 1);
        if (len == 0 || line_buf[0] == '#') {
            fprintf(out, "%s\n", original);
            continue;
        }
        if (split(line_buf, fields, 8) != 8) die("expected 8 tab-separated fields", line_no);
        if (strcmp(fields[5], acp_text) != 0 &&
            !(strcmp(fields[5], "-") == 0 && acp == 1252)) {
            fprintf(out, "%s\n", original);
            continue;
        }

        unescape(fields[0], file, MAX_FIELD, line_no);
        unescape(fields[1], section, MAX_FIELD, line_no);
        unescape(fields[2], key, MAX_FIELD, line_no);
        unescape(fields[3], fallback, sizeof fallback / sizeof *fallback, line_no);
        size = strtoul(fields[4], NULL, 10);
        _snwprintf(path, sizeof path / sizeof *path, L"%ls\\%ls", dir, file);
        path[sizeof path / sizeof *path - 1] = 0;

        mem = (WCHAR*)malloc((size + 2 * GUARD) * sizeof(WCHAR));
        if (!mem) die("out of memory", line_no);
        for (i = 0; i < (long)(size + 2 * GUARD); ++i) mem[i] = SENTINEL;
        buf = mem + GUARD;
        count = GetPrivateProfileStringW(section, key, fallback, buf, (DWORD)size, path);

        fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\t%lu\t", fields[0], fields[1], fields[2],
                fields[3], fields[4], fields[5], (unsigned long)count);
        first = -GUARD;
        while (first < 0 && buf[first] == SENTINEL) ++first;
        for (i = first; i < 0; ++i) fprintf(out, "<%04X ", buf[i]);
        last = -1;
        for (i = 0; i < (long)(size + GUARD); ++i)
            if (buf[i] != SENTINEL) last = i;
        if (last < 0) fputs("-", out);
        for (i = 0; i <= last;) {
            long run = 1;
            while (i + run <= last && buf[i + run] == buf[i]) ++run;
            if (i) fputc(' ', out);
            if (run >= 4) {
                fprintf(out, "%04X*%ld", buf[i], run);
                i += run;
            } else {
                fprintf(out, "%04X", buf[i]);
                ++i;
            }
        }
        fputc('\n', out);
        free(mem);
    }
    fclose(in);
    if (fclose(out) != 0) die("cannot write CASES_OUT", line_no);
    return 0;
}
