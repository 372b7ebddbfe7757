#!/usr/bin/env python3
"""Writes src/platform/posix_codepage_tables.cpp, the Linux conversion tables
of the Windows code pages, from the answers tests/recorders/cpprobe recorded in
scripts/codepage/recordings/ (see record.sh beside this script).

    scripts/codepage/codepage_tables.py [--output FILE]

With --output the tables go to FILE instead, which is how the tests check
that the committed tables are the ones the recordings give.

Each table is a list of runs sorted by input; a run covers the inputs from
its own up to the next run's and maps them to one answer or to consecutive
ones. The script checks that the answers fit the model the tables give the
conversion code (posix_codepage.cpp) and stops if one does not.
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(ROOT, "scripts", "codepage", "recordings")
OUT = os.path.join(ROOT, "src", "platform", "posix_codepage_tables.cpp")
PAGES = [1252, 1251, 932, 936]


def fail(page, what):
    sys.exit(f"codepage_tables: code page {page}: {what}")


def expand(page, lines, tag, parse):
    """{input: answer} from the sweep lines of one tag."""
    answers = {}
    for line in lines:
        if not line.startswith(tag + " "):
            continue
        fields = line.split(" ")
        at = int(fields[1], 16)
        for token in fields[2:]:
            count, step = 1, False
            for mark in "*+":
                if mark in token:
                    token, _, n = token.partition(mark)
                    count, step = int(n), mark == "+"
            value = parse(token)
            if step and not isinstance(value, tuple):
                fail(page, f"a stepped run without a number: {line}")
            for i in range(count):
                answers[at + i] = (value[0] + i, value[1]) if step else value
            at += count
    return answers


def units(text):
    if text.startswith("!"):
        return None
    parts = [int(u, 16) for u in text.split(",")]
    return (parts[0], 4) if len(parts) == 1 else tuple(parts)


def byte_string(text):
    if text.startswith("!") or text.startswith("U+") or len(text) > 4:
        return None
    return (int(text, 16), len(text))


def runs(answers, size, none):
    """[(first, to, step)] over inputs 0..size-1; `none` for no answer."""
    out = []
    for i in range(size):
        value = answers.get(i, none)
        if out:
            first, to, step = out[-1]
            if value == to and step != 1 and to != none:
                out[-1] = (first, to, 0)
                continue
            if value == none and to == none:
                continue
            if value != none and to != none and step != 0 and value == to + (i - first):
                out[-1] = (first, to, 1)
                continue
        out.append((i, value, None))
    return out


def read(page):
    with open(os.path.join(DATA, f"cp{page}.txt"), encoding="ascii") as f:
        lines = [l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")]
    leads = set()
    for line in lines:
        if line.startswith("leads ") and line != "leads -":
            for r in line.split(" ")[1:]:
                lo, hi = r.split("-")
                leads.update(range(int(lo, 16), int(hi, 16) + 1))
    single = expand(page, lines, "b", units)
    pairs = expand(page, lines, "p", units)
    wide = expand(page, lines, "w", byte_string)

    if len(single) != 256 or any(not isinstance(v, tuple) or v[1] != 4 for v in single.values()):
        fail(page, "every byte must give one code unit")
    bytes_ = [single[b][0] for b in range(256)]
    if len(pairs) != 256 * len(leads):
        fail(page, "not every lead and trail pair was recorded")
    pair_answers = {}
    for code, value in pairs.items():
        lead, trail = code >> 8, code & 0xFF
        if isinstance(value, tuple) and len(value) == 2 and value[1] == 4:
            pair_answers[code] = value[0]
        elif value != (bytes_[lead], bytes_[trail]):
            # The conversion reads such a lead byte alone, then the trail.
            fail(page, f"pair {code:04X} gives neither one unit nor its bytes alone")
    if len(wide) != 0x10000 or any(v is None for v in wide.values()):
        fail(page, "every code unit must give one or two bytes")
    for unit, (number, width) in wide.items():
        if width == 2 and number >= 0x100 or width == 4 and number < 0x100:
            fail(page, f"unit {unit:04X}: a two-byte answer below 0100")
    wide_answers = {u: v[0] for u, v in wide.items()}
    ascii = all(bytes_[b] == b for b in range(0x80)) and all(
        wide_answers[u] == u for u in range(0x80))
    return {
        "bytes": bytes_,
        "leads": leads,
        "pairs": runs(pair_answers, 0x10000, None) if leads else [],
        "units": runs(wide_answers, 0x10000, None),
        "ascii": ascii,
    }


def emit_runs(name, table, none_marker):
    lines = [f"const Run {name}[] = {{"]
    row = []
    for first, to, step in table:
        kind = "N" if to is None else ("S" if step == 1 else "C")
        row.append(f"{{0x{first:04X},0x{0 if to is None else to:04X},{kind}}},")
        if len(row) == 6:
            lines.append("    " + "".join(row))
            row = []
    if row:
        lines.append("    " + "".join(row))
    lines.append("};")
    return lines


def main():
    out = [
        "// Generated by scripts/codepage/codepage_tables.py from scripts/codepage/recordings/;",
        "// do not edit.",
        "// What Windows' conversions answer in its code pages, as runs (see",
        "// posix_codepage_tables.h).",
        "#include <iterator>",
        "",
        "#include \"platform/posix_codepage_tables.h\"",
        "",
        "namespace kx::platform::codepage {",
        "namespace {",
        "",
        "constexpr RunKind N = RunKind::kNone;",
        "constexpr RunKind C = RunKind::kSame;",
        "constexpr RunKind S = RunKind::kStep;",
        "",
    ]
    pages = []
    for page in PAGES:
        t = read(page)
        out.append(f"const char16_t kBytes{page}[256] = {{")
        for i in range(0, 256, 8):
            out.append("    " + " ".join(f"0x{v:04X}," for v in t["bytes"][i:i + 8]))
        out.append("};")
        if t["leads"]:
            out.append(f"const bool kLeads{page}[256] = {{")
            for i in range(0, 256, 32):
                out.append("    " + "".join(
                    "1," if b in t["leads"] else "0," for b in range(i, i + 32)))
            out.append("};")
            out += emit_runs(f"kPairs{page}", t["pairs"], None)
        out += emit_runs(f"kUnits{page}", t["units"], None)
        out.append("")
        pages.append((page, t))
    out.append("}  // namespace")
    out.append("")
    for page, t in pages:
        leads = f"kLeads{page}" if t["leads"] else "nullptr"
        pairs = f"kPairs{page}, std::size(kPairs{page})" if t["leads"] else "nullptr, 0"
        out.append(f"const Page kPage{page} = {{kBytes{page}, {leads}, {pairs},")
        out.append(f"                        kUnits{page}, std::size(kUnits{page}), "
                   f"{'true' if t['ascii'] else 'false'}}};")
    out.append("")
    out.append("}  // namespace kx::platform::codepage")
    target = OUT
    if len(sys.argv) == 3 and sys.argv[1] == "--output":
        target = sys.argv[2]
    elif len(sys.argv) != 1:
        sys.exit("usage: codepage_tables.py [--output FILE]")
    with open(target, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")


main()
