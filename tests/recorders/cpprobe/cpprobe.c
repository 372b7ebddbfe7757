/* Records what Windows' code-page conversions answer, with no flags and no
 * default-character override, so that another platform can be made to give
 * the same answers. One process answers a whole code page.
 *
 *   cpprobe CODEPAGE SEQUENCES_IN ANSWERS_OUT
 *
 * ANSWERS_OUT holds, after a header of '#' lines:
 *   maxcharsize N        from GetCPInfo
 *   leads XX-YY ...      its lead-byte ranges ("leads -" when none)
 *   b IN OUT             MultiByteToWideChar of every single byte
 *   p IN OUT             ... of every lead byte followed by every byte
 *   w IN OUT             WideCharToMultiByte of every code unit 0000-FFFF
 *   s mb BYTES = OUT     ... of each "mb" line of SEQUENCES_IN (hex bytes)
 *   s wm UNITS = OUT     ... of each "wm" line (hex code units, comma-separated)
 * The sweeps' lines are "TAG FIRST OUT OUT ...": the answers of consecutive
 * inputs from FIRST (in hex). OUT*N stands for N inputs that give OUT, and
 * OUT+N for N inputs of which the first gives OUT and each next one the next
 * value. MultiByteToWideChar's OUT is its code units in hex, comma-separated;
 * WideCharToMultiByte's is its bytes in hex, one string, or U+XXXX when the
 * bytes are exactly the UTF-8 form of that one character (which keeps code
 * page 65001 short). A failed call is !ERROR.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void die(const char* what) {
    fprintf(stderr, "cpprobe: %s\n", what);
    exit(2);
}

/* One answer, for joining runs: a number when it is one unit, one byte
 * string of up to four bytes or one U+XXXX; text otherwise. */
typedef struct {
    char text[256];
    int numeric;
    unsigned long value;
    int kind; /* which notation the number is in: its width, or 'U' */
} Answer;

static void mb_answer(UINT cp, const unsigned char* in, int length, Answer* a) {
    WCHAR out[64];
    int n = MultiByteToWideChar(cp, 0, (const char*)in, length, out, 64);
    int i;
    size_t at = 0;
    a->numeric = 0;
    if (n <= 0) {
        snprintf(a->text, sizeof a->text, "!%lu", (unsigned long)GetLastError());
        return;
    }
    for (i = 0; i < n && at + 6 < sizeof a->text; ++i)
        at += (size_t)snprintf(a->text + at, sizeof a->text - at, "%s%04X", i ? "," : "", out[i]);
    if (n == 1) {
        a->numeric = 1;
        a->value = out[0];
        a->kind = 4;
    }
}

/* The character whose UTF-8 form is exactly bytes[0..n), or -1. */
static long utf8_of(const unsigned char* b, int n) {
    unsigned long c;
    int i, need;
    if (n == 1) return b[0] < 0x80 ? (long)b[0] : -1;
    if (n == 2 && b[0] >= 0xC2 && b[0] <= 0xDF) { c = b[0] & 0x1F; need = 2; }
    else if (n == 3 && b[0] >= 0xE0 && b[0] <= 0xEF) { c = b[0] & 0x0F; need = 3; }
    else if (n == 4 && b[0] >= 0xF0 && b[0] <= 0xF4) { c = b[0] & 0x07; need = 4; }
    else return -1;
    for (i = 1; i < need; ++i) {
        if ((b[i] & 0xC0) != 0x80) return -1;
        c = c << 6 | (b[i] & 0x3F);
    }
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF))) return -1;
    if (c >= 0xD800 && c < 0xE000) return -1;
    return (long)c;
}

static void wm_answer(UINT cp, const WCHAR* in, int length, Answer* a) {
    unsigned char out[128];
    int n = WideCharToMultiByte(cp, 0, in, length, (char*)out, sizeof out, NULL, NULL);
    int i;
    size_t at = 0;
    long c;
    a->numeric = 0;
    if (n <= 0) {
        snprintf(a->text, sizeof a->text, "!%lu", (unsigned long)GetLastError());
        return;
    }
    c = cp == CP_UTF8 ? utf8_of(out, n) : -1;
    if (c >= 0) {
        snprintf(a->text, sizeof a->text, "U+%04lX", (unsigned long)c);
        a->numeric = 1;
        a->value = (unsigned long)c;
        a->kind = 'U';
        return;
    }
    for (i = 0; i < n && at + 3 < sizeof a->text; ++i)
        at += (size_t)snprintf(a->text + at, sizeof a->text - at, "%02X", out[i]);
    if (n <= 4) {
        a->numeric = 1;
        a->value = 0;
        for (i = 0; i < n; ++i) a->value = a->value << 8 | out[i];
        a->kind = 2 * n;
    }
}

/* Writes answers for consecutive inputs, joining runs. */
typedef struct {
    FILE* out;
    const char* tag;
    int width; /* hex digits of an input */
    int open;
    unsigned long first, last;
    Answer head, tail;
    int step; /* -1 while the run holds one input */
    int tokens; /* on the line being written; 0 when none is open */
    unsigned long next; /* the input the open line goes on with */
} Runs;

#define TOKENS_PER_LINE 12

static void runs_flush(Runs* r) {
    if (!r->open) return;
    if (r->tokens && (r->first != r->next || r->tokens == TOKENS_PER_LINE)) {
        fputc('\n', r->out);
        r->tokens = 0;
    }
    if (!r->tokens) fprintf(r->out, "%s %0*lX", r->tag, r->width, r->first);
    fprintf(r->out, " %s", r->head.text);
    if (r->last != r->first) fprintf(r->out, "%c%lu", r->step == 1 ? '+' : '*', r->last - r->first + 1);
    ++r->tokens;
    r->next = r->last + 1;
    r->open = 0;
}

static void runs_end(Runs* r) {
    runs_flush(r);
    if (r->tokens) fputc('\n', r->out);
    r->tokens = 0;
}

static void runs_add(Runs* r, unsigned long input, const Answer* a) {
    if (r->open && input == r->last + 1) {
        int same = strcmp(a->text, r->tail.text) == 0;
        int next = a->numeric && r->tail.numeric && a->kind == r->tail.kind &&
                   a->value == r->tail.value + 1;
        if ((r->step == -1 && (same || next)) || (r->step == 0 && same) ||
            (r->step == 1 && next)) {
            if (r->step == -1) r->step = same ? 0 : 1;
            r->last = input;
            r->tail = *a;
            return;
        }
    }
    runs_flush(r);
    r->open = 1;
    r->first = r->last = input;
    r->head = r->tail = *a;
    r->step = -1;
}

static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static void sequence(UINT cp, char* line, FILE* out) {
    Answer a;
    char* p = line + 3;
    if (strncmp(line, "mb ", 3) == 0) {
        unsigned char bytes[64];
        int n = 0;
        while (p[0] && p[1]) {
            int hi = hexval(p[0]), lo = hexval(p[1]);
            if (hi < 0 || lo < 0 || n == 64) die("bad mb line");
            bytes[n++] = (unsigned char)(hi << 4 | lo);
            p += 2;
        }
        if (*p) die("odd mb line");
        mb_answer(cp, bytes, n, &a);
    } else if (strncmp(line, "wm ", 3) == 0) {
        WCHAR units[64];
        int n = 0;
        while (*p) {
            char* end;
            unsigned long u = strtoul(p, &end, 16);
            if (end == p || u > 0xFFFF || n == 64) die("bad wm line");
            units[n++] = (WCHAR)u;
            p = *end == ',' ? end + 1 : end;
            if (*end && *end != ',') die("bad wm line");
        }
        wm_answer(cp, units, n, &a);
    } else {
        die("a sequence line starts with mb or wm");
    }
    fprintf(out, "s %s = %s\n", line, a.text);
}

int main(int argc, char** argv) {
    UINT cp;
    CPINFO info;
    FILE *in, *out;
    Runs runs;
    unsigned long i;
    int leads = 0;
    char line[1024];

    if (argc != 4) {
        fprintf(stderr, "usage: cpprobe CODEPAGE SEQUENCES_IN ANSWERS_OUT\n");
        return 2;
    }
    cp = (UINT)strtoul(argv[1], NULL, 10);
    if (!GetCPInfo(cp, &info)) die("no such code page");
    in = fopen(argv[2], "rb");
    out = fopen(argv[3], "wb");
    if (!in || !out) die("cannot open the files");

    fprintf(out, "# Code page %u: MultiByteToWideChar and WideCharToMultiByte, no flags,\n", cp);
    fprintf(out, "# no default-character override. Written by tests/recorders/cpprobe.\n");
    fprintf(out, "maxcharsize %u\nleads", info.MaxCharSize);
    for (i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i]; i += 2) {
        fprintf(out, " %02X-%02X", info.LeadByte[i], info.LeadByte[i + 1]);
        leads = 1;
    }
    fprintf(out, "%s\n", leads ? "" : " -");

    memset(&runs, 0, sizeof runs);
    runs.out = out;
    runs.tag = "b";
    runs.width = 2;
    for (i = 0; i < 256; ++i) {
        Answer a;
        unsigned char b = (unsigned char)i;
        mb_answer(cp, &b, 1, &a);
        runs_add(&runs, i, &a);
    }
    runs_end(&runs);

    runs.tag = "p";
    runs.width = 4;
    for (i = 0; i < 256; ++i) {
        unsigned long t;
        if (!IsDBCSLeadByteEx(cp, (BYTE)i)) continue;
        for (t = 0; t < 256; ++t) {
            Answer a;
            unsigned char pair[2];
            pair[0] = (unsigned char)i;
            pair[1] = (unsigned char)t;
            mb_answer(cp, pair, 2, &a);
            runs_add(&runs, i << 8 | t, &a);
        }
    }
    runs_end(&runs);

    runs.tag = "w";
    runs.width = 4;
    for (i = 0; i < 0x10000; ++i) {
        Answer a;
        WCHAR u = (WCHAR)i;
        wm_answer(cp, &u, 1, &a);
        runs_add(&runs, i, &a);
    }
    runs_end(&runs);

    while (fgets(line, sizeof line, in)) {
        size_t len = strlen(line);
        while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
        if (len == 0 || line[0] == '#') continue;
        sequence(cp, line, out);
    }
    fclose(in);
    if (fclose(out) != 0) die("cannot write ANSWERS_OUT");
    return 0;
}
