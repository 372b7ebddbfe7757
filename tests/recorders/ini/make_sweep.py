#!/usr/bin/env python3
"""Writes the character-class sweep of the INI reader: the files
tests/data/ini/sweep-*.ini and the questions asked of them in
tests/data/ini/sweep.tsv, with the answer columns empty for
tests/recorders/ini/make_fixtures.sh to fill from the Windows reader. A developer
tool: CI only reads what it wrote.

    tests/recorders/ini/make_sweep.py

Three sweeps, each in a UTF-16LE file, a UTF-8 file with a byte order mark
and an ANSI file (code page 1252, holding the characters 1252 has):
- whitespace and control characters, each placed before and after a
  section name inside the brackets, before '[', before and after a key,
  before, after and inside a value, as a whole value and alone on a line;
- case folding: each letter in section and key names, asked for in the
  other case, with the neighbours of the ASCII letters that a careless
  fold would pair;
- quotes: each quote character alone, paired, mismatched, with spaces
  inside and outside, read with every buffer size up to past the value
  (other quote-like characters, which no reader should strip, whole).
"""
import os
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
DATA = os.path.join(ROOT, "tests", "data", "ini")

SPACES = (list(range(0x01, 0x21)) + [0x7F, 0x85, 0xA0, 0x1680] + list(range(0x2000, 0x200B)) +
          [0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF])

# (upper, lower) pairs; the fold is asked both ways.
LETTERS = [(c, c + 0x20) for c in range(ord("A"), ord("Z") + 1)]
# Neighbours of the letters that differ from each other by 0x20 alone.
NEIGHBOURS = [(0x40, 0x60), (0x5B, 0x7B), (0x5C, 0x7C), (0x5D, 0x7D), (0x5E, 0x7E),
              (0x5F, 0x7F)]
WIDE_LETTERS = [
    (0x00C0, 0x00E0), (0x00C9, 0x00E9), (0x00D6, 0x00F6), (0x00D8, 0x00F8), (0x00DE, 0x00FE),
    (0x0178, 0x00FF), (0x0160, 0x0161), (0x0152, 0x0153), (0x017D, 0x017E),  # Latin-1 and 1252
    (0x0100, 0x0101), (0x0141, 0x0142), (0x01C4, 0x01C6), (0x0130, 0x0069), (0x0049, 0x0131),
    (0x1E9E, 0x00DF), (0x212A, 0x006B), (0x212B, 0x00E5),                    # Latin Extended
    (0x0391, 0x03B1), (0x03A3, 0x03C3), (0x03A3, 0x03C2), (0x03A9, 0x03C9), (0x039C, 0x00B5),
    (0x0410, 0x0430), (0x042F, 0x044F), (0x0401, 0x0451), (0x0400, 0x0450),  # Greek, Cyrillic
    (0xFF21, 0xFF41), (0xFF3A, 0xFF5A),                                       # fullwidth
]
QUOTES = [0x22, 0x27, 0x60, 0x201C, 0x201D, 0x2018, 0x2019, 0xFF02, 0x00AB]
# (name, value) with Q for the quote and R for another quote character.
QUOTED = [
    ("alone", "Q"), ("pair", "QQ"), ("text", "QabcQ"), ("open", "Qabc"), ("close", "abcQ"),
    ("other", "QabcR"), ("reverse", "RabcQ"), ("inside", "Q a b Q"), ("outside", " QabQ "),
    ("both", "  Q ab Q  "), ("three", "QaQbQ"), ("tail", "QabQ x"), ("head", "x QabQ"),
    ("one", "QaQ"), ("spaceq", "Q Q"),
]

CP1252 = {0x20AC: 0x80, 0x201A: 0x82, 0x0192: 0x83, 0x201E: 0x84, 0x2026: 0x85, 0x2020: 0x86,
          0x2021: 0x87, 0x02C6: 0x88, 0x2030: 0x89, 0x0160: 0x8A, 0x2039: 0x8B, 0x0152: 0x8C,
          0x017D: 0x8E, 0x2018: 0x91, 0x2019: 0x92, 0x201C: 0x93, 0x201D: 0x94, 0x2022: 0x95,
          0x2013: 0x96, 0x2014: 0x97, 0x02DC: 0x98, 0x2122: 0x99, 0x0161: 0x9A, 0x203A: 0x9B,
          0x0153: 0x9C, 0x017E: 0x9E, 0x0178: 0x9F}


def in_1252(c):
    return c in CP1252 or (c < 0x100 and not 0x80 <= c < 0xA0)


def encode(text, encoding):
    if encoding == "16":
        return b"\xff\xfe" + text.encode("utf-16-le", "surrogatepass")
    if encoding == "8":
        return b"\xef\xbb\xbf" + text.encode("utf-8")
    out = bytearray()
    for ch in text:
        c = ord(ch)
        if not in_1252(c):
            raise ValueError("U+%04X is not in code page 1252" % c)
        out.append(CP1252.get(c, c))
    return bytes(out)


def escape(text):
    out = []
    for ch in text:
        c = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif 0x21 <= c < 0x7F:
            out.append(ch)
        else:
            out.append("\\u%04X" % c)
    return "".join(out)


class Sweep:
    def __init__(self, name, encoding):
        self.file = "sweep-%s%s.ini" % (name, {"16": "16", "8": "8", "1252": "ansi"}[encoding])
        self.encoding = encoding
        self.codepage = "1252" if encoding == "1252" else "-"
        self.lines = []
        self.rows = []

    def ask(self, section, key, size=32, default="DEF"):
        self.rows.append("\t".join([self.file, escape(section), escape(key), escape(default),
                                    str(size), self.codepage, "", ""]))

    def write(self):
        text = "\r\n".join(self.lines) + "\r\n"
        with open(os.path.join(DATA, self.file), "wb") as out:
            out.write(encode(text, self.encoding))


def spaces(encoding):
    s = Sweep("space", encoding)
    s.lines.append("[top]")
    s.lines.append("t=top")
    for c in SPACES:
        if encoding == "1252" and not in_1252(c):
            continue
        x = chr(c)
        h = "%04X" % c
        s.lines += ["[%sa%s]" % (x, h), "k=before-name",
                    "[b%s%s]" % (h, x), "k=after-name",
                    "%s[c%s]" % (x, h), "k=before-bracket",
                    "[d%s]" % h,
                    "%sk1=v1" % x,
                    "k2%s=v2" % x,
                    "k3=%sv3" % x,
                    "k4=v4%s" % x,
                    "k5=v%s5" % x,
                    "k6=%s" % x,
                    "k7=%sv7%s" % (x, x),
                    x,
                    "k8=v8",
                    "k9=\"%sv9%s\"" % (x, x),
                    "%sk10%s=%sv10%s" % (x, x, x, x)]
        s.ask("a" + h, "k")
        s.ask(x + "a" + h, "k")
        s.ask("b" + h, "k")
        s.ask("b" + h + x, "k")
        s.ask("c" + h, "k")
        s.ask("d" + h, "k1")
        s.ask("d" + h, x + "k1")
        s.ask("d" + h, "k2")
        s.ask("d" + h, "k2" + x)
        for key in ("k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10"):
            s.ask("d" + h, key)
        s.ask("d" + h, x)
        s.ask(x + "d" + h + x, x + "k10" + x)
    s.lines.append("[end]")
    s.lines.append("e=end")
    s.ask("top", "t")
    s.ask("end", "e")
    return s


def folds(encoding):
    s = Sweep("fold", encoding)
    pairs = LETTERS + NEIGHBOURS + WIDE_LETTERS
    if encoding == "1252":
        pairs = [p for p in pairs if in_1252(p[0]) and in_1252(p[1])]
    for n, (upper, lower) in enumerate(pairs):
        u, l = chr(upper), chr(lower)
        # Each name once in each case, so that the answer tells which line
        # was matched.
        s.lines += ["[u%d%s]" % (n, u), "k%s=upper-key" % u, "k=upper-section",
                    "[l%d%s]" % (n, l), "k%s=lower-key" % l, "k=lower-section"]
        for section in ("u%d%s" % (n, u), "u%d%s" % (n, l), "l%d%s" % (n, u), "l%d%s" % (n, l)):
            s.ask(section, "k")
        for section, key in (("u%d%s" % (n, u), "k" + l), ("l%d%s" % (n, l), "k" + u)):
            s.ask(section, key)
    return s


def quotes(encoding):
    s = Sweep("quote", encoding)
    marks = [q for q in QUOTES if encoding != "1252" or in_1252(q)]
    for n, q in enumerate(marks):
        other = chr(0x27 if q == 0x22 else 0x22)
        section = "q%04X" % q
        s.lines.append("[%s]" % section)
        for name, pattern in QUOTED:
            value = pattern.replace("Q", chr(q)).replace("R", other)
            s.lines.append("%s=%s" % (name, value))
            # The reader's own quotes are read with every buffer size up to
            # past the value; the others, which it should leave alone, whole.
            sizes = range(1, len(value) + 3) if q in (0x22, 0x27) else [32]
            for size in sizes:
                s.ask(section, name, size)
    return s


def main():
    if len(sys.argv) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    rows = ["# The character-class sweep of the INI reader, written by",
            "# tests/recorders/ini/make_sweep.py; tests/recorders/ini/make_fixtures.sh fills the last two",
            "# columns from the Windows reader. The format is that of cases.tsv.",
            "# file\tsection\tkey\tdefault\tsize\tcodepage\tcount\twritten"]
    for make in (spaces, folds, quotes):
        for encoding in ("16", "8", "1252"):
            sweep = make(encoding)
            sweep.write()
            rows += sweep.rows
    with open(os.path.join(DATA, "sweep.tsv"), "w", newline="\n") as out:
        out.write("\n".join(rows) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
