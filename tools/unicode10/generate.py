#!/usr/bin/env python3
"""Writes support/unicode10_tables.cpp from the Unicode 10.0 data of the npm
package @unicode/unicode-10.0.0 2.0.7.

The package is fetched with `npm pack --ignore-scripts` into a temporary
folder and checked against a pinned sha256. None of its code is run: the data
files are read as text and their encodings (a base64 gzip JSON literal for the
case mapping, the package's base64 delta code for code point ranges) are
decoded here.

Usage: generate.py [--check] [--tarball FILE]
  --check     compare with the committed file instead of writing it
  --tarball   use an already downloaded package tarball (still checked)
"""

import argparse
import base64
import gzip
import json
import os
import re
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "npm-package"))
import npm_package  # noqa: E402

PACKAGE = "@unicode/unicode-10.0.0"
VERSION = "2.0.7"
SHA256 = "7d2c87f4ec2a08867326e63d425c452b963815e82c9f1364f4103017fbe7189c"

LOWERCASE = "package/Simple_Case_Mapping/Lowercase/code-points.mjs"
WHITE_SPACE = "package/Binary_Property/White_Space/ranges.mjs"
DECIMAL_NUMBER = "package/General_Category/Decimal_Number/ranges.mjs"
# The printing characters are the letters, marks, numbers, punctuation and
# symbols, and U+0020; the other two major categories are read to prove that
# the five and they cover every code point exactly once.
PRINTING = ["package/General_Category/%s/ranges.mjs" % c
            for c in ("Letter", "Mark", "Number", "Punctuation", "Symbol")]
NOT_PRINTING = ["package/General_Category/%s/ranges.mjs" % c for c in ("Other", "Separator")]

EXPECTED_LOWERCASE = 1304
EXPECTED_WHITE_SPACE = 25
EXPECTED_DECIMAL_NUMBER = 590
# The 136,690 characters of Unicode 10.0 less its 151 format characters and
# the 18 separators other than U+0020.
EXPECTED_PRINTING = 136521

# Layout of the two-level lower-case table; must agree with
# support/unicode10_tables.h.
BLOCK_SHIFT = 7
BLOCK_SIZE = 1 << BLOCK_SHIFT
LOWERCASE_LIMIT = 0x1E980

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUTPUT = os.path.join(ROOT, "support", "unicode10_tables.cpp")


TOOL = "unicode10"


def fail(message):
    npm_package.fail(TOOL, message)


def fetch_tarball(workdir):
    return npm_package.fetch_tarball(TOOL, PACKAGE, VERSION, workdir)


def read_members(path):
    members = {}
    with npm_package.open_checked(TOOL, path, SHA256) as tar:
        for name in [LOWERCASE, WHITE_SPACE, DECIMAL_NUMBER] + PRINTING + NOT_PRINTING:
            members[name] = tar.extractfile(name).read().decode("utf-8")
    return members


def decode_lowercase(text):
    # export default new Map(JSON.parse(gunzipSync(Buffer.from('...', 'base64'))));
    m = re.search(r"Buffer\.from\('([A-Za-z0-9+/=]*)', 'base64'\)", text)
    if not m:
        fail("no base64 literal in " + LOWERCASE)
    pairs = json.loads(gzip.decompress(base64.b64decode(m.group(1))))
    mapping = {}
    for pair in pairs:
        if len(pair) != 2 or not all(isinstance(v, int) for v in pair):
            fail(f"unexpected lower-case entry {pair!r}")
        mapping[pair[0]] = pair[1]
    return mapping


_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
_DIGIT = {c: i for i, c in enumerate(_ALPHABET)}


def decode_ranges(text, path):
    # export default decodeRanges('...'): pairs of variable-length deltas
    # (gap before the range, length minus one), 6 bits per character; the
    # top bits of the first character give the width (5, 10, 15 or 21 bits).
    m = re.search(r"decodeRanges\('([A-Za-z0-9_-]*)'\)", text)
    if not m:
        fail("no range literal in " + path)
    s = m.group(1)
    deltas = []
    i = 0
    while i < len(s):
        x = _DIGIT[s[i]]
        i += 1
        tag = x & 56
        if tag in (32, 40):
            x = ((x & 15) << 6) | _DIGIT[s[i]]
            i += 1
        elif tag == 48:
            x = ((x & 7) << 12) | (_DIGIT[s[i]] << 6) | _DIGIT[s[i + 1]]
            i += 2
        elif tag == 56:
            x = ((x & 7) << 18) | (_DIGIT[s[i]] << 12) | (_DIGIT[s[i + 1]] << 6) | _DIGIT[s[i + 2]]
            i += 3
        deltas.append(x)
    if len(deltas) % 2:
        fail("odd number of deltas in " + path)
    ranges = []
    end = -1  # exclusive end of the previous range; ranges are never adjacent
    for k in range(0, len(deltas), 2):
        begin = end + 1 + deltas[k]
        end = begin + 1 + deltas[k + 1]
        ranges.append((begin, end - 1))  # inclusive
    return ranges


def count(ranges):
    return sum(last - first + 1 for first, last in ranges)


def merge(ranges):
    """Sorted, disjoint and non-adjacent inclusive ranges covering the same code points."""
    out = []
    for first, last in sorted(ranges):
        if out and first <= out[-1][1] + 1:
            out[-1] = (out[-1][0], max(out[-1][1], last))
        else:
            out.append((first, last))
    return out


def printing_ranges(members):
    printing = merge([r for name in PRINTING for r in decode_ranges(members[name], name)] + [(0x20, 0x20)])
    others = merge([r for name in NOT_PRINTING for r in decode_ranges(members[name], name)])
    # Every code point in exactly one of the seven major categories; U+0020
    # is a separator that prints.
    if count(printing) + count(others) - 1 != 0x110000 or count(merge(printing + others)) != 0x110000:
        fail("the general categories do not cover the code points exactly once")
    return printing


def hex_list(values, per_line, width):
    lines = []
    for k in range(0, len(values), per_line):
        chunk = values[k:k + per_line]
        lines.append("    " + ", ".join(f"{v:#0{width}x}" if v >= 0 else f"-{-v:#0{width}x}"
                                       for v in chunk) + ",")
    return "\n".join(lines)


def render(lowercase, white_space, decimal, printing):
    if max(lowercase) >= LOWERCASE_LIMIT:
        fail("lower-case mapping beyond the table limit")
    # Blocks of deltas; block 0 is all zero and shared by every block
    # without a mapping.
    blocks = [tuple([0] * BLOCK_SIZE)]
    block_ids = {blocks[0]: 0}
    index = []
    for b in range(LOWERCASE_LIMIT >> BLOCK_SHIFT):
        base = b << BLOCK_SHIFT
        block = tuple(lowercase.get(cp, cp) - cp for cp in range(base, base + BLOCK_SIZE))
        if block not in block_ids:
            block_ids[block] = len(blocks)
            blocks.append(block)
        index.append(block_ids[block])
    if len(blocks) > 256:
        fail("too many distinct blocks for an 8-bit index")

    out = []
    w = out.append
    w("// Generated by tools/unicode10/generate.py; do not edit.")
    w("//")
    w(f"// Source: the npm package {PACKAGE} {VERSION} (MIT licence, Mathias Bynens),")
    w(f"// tarball sha256 {SHA256},")
    w("// files Simple_Case_Mapping/Lowercase, Binary_Property/White_Space,")
    w("// General_Category/Decimal_Number and the General_Category ranges of the")
    w("// seven major categories. The data itself is the Unicode Character")
    w("// Database 10.0.0, Copyright Unicode, Inc., under the Unicode Data Files")
    w("// licence (see tools/unicode10/README.md).")
    w(f"// Counts: {len(lowercase)} lower-case mappings, {count(white_space)} White_Space,")
    w(f"// {count(decimal)} Nd and {count(printing)} printing code points.")
    w("")
    w('#include "support/unicode10_tables.h"')
    w("")
    w("namespace suggest::unicode10 {")
    w("")
    w(f"static_assert(kLowercaseBlockShift == {BLOCK_SHIFT});")
    w(f"static_assert(kLowercaseLimit == {LOWERCASE_LIMIT:#x});")
    w("")
    w(f"const uint8_t kLowercaseBlockIndex[kLowercaseLimit >> kLowercaseBlockShift] = {{")
    w(hex_list(index, 16, 4))
    w("};")
    w("")
    w(f"const int32_t kLowercaseDelta[{len(blocks)}][1 << kLowercaseBlockShift] = {{")
    for k, block in enumerate(blocks):
        w(f"  {{  // block {k}")
        w("\n".join("    " + ", ".join(str(v) for v in block[j:j + 16]) + ","
                    for j in range(0, BLOCK_SIZE, 16)))
        w("  },")
    w("};")
    w("")
    for name, ranges in (("kWhiteSpaceRanges", white_space), ("kDecimalDigitRanges", decimal),
                         ("kPrintingRanges", printing)):
        w(f"const CodePointRange {name}[] = {{")
        for first, last in ranges:
            w(f"    {{{first:#06x}, {last:#06x}}},")
        w("};")
        w(f"const size_t {name}Count = sizeof({name}) / sizeof({name}[0]);")
        w("")
    w("}  // namespace suggest::unicode10")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--tarball")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as workdir:
        tarball = args.tarball or fetch_tarball(workdir)
        members = read_members(tarball)

    lowercase = decode_lowercase(members[LOWERCASE])
    white_space = decode_ranges(members[WHITE_SPACE], WHITE_SPACE)
    decimal = decode_ranges(members[DECIMAL_NUMBER], DECIMAL_NUMBER)
    printing = printing_ranges(members)
    for what, got, expected in (("lower-case mappings", len(lowercase), EXPECTED_LOWERCASE),
                                ("White_Space code points", count(white_space), EXPECTED_WHITE_SPACE),
                                ("Nd code points", count(decimal), EXPECTED_DECIMAL_NUMBER),
                                ("printing code points", count(printing), EXPECTED_PRINTING)):
        if got != expected:
            fail(f"{got} {what}, expected {expected}")

    text = render(lowercase, white_space, decimal, printing)
    if args.check:
        committed = open(OUTPUT, encoding="utf-8").read() if os.path.exists(OUTPUT) else None
        if committed != text:
            fail(f"{os.path.relpath(OUTPUT, ROOT)} differs from the generated text")
        print(f"unicode10: {os.path.relpath(OUTPUT, ROOT)} is up to date")
        return
    with open(OUTPUT, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print(f"unicode10: wrote {os.path.relpath(OUTPUT, ROOT)}")


if __name__ == "__main__":
    main()
