#!/usr/bin/env python3
"""What no product reaches, compared with the list of it that we keep.

The checked build links the products (the programs and libraries that are
installed or run: TarvelCertSrv, the setup programs, libZrCommon.so, ...)
keeping only the functions reached, and each link lists what it dropped
(scripts/link-gc-list.sh). A function of ours is unreached when every
product that links its object dropped it: not in any product's symbols, nor
inlined into a function a product kept (the line tables of the debug
information name what was inlined where). Template and library code that
only unreached functions used is left out, so each line is a function of
our own sources.

  check-unreached.py --build DIR --expected FILE [--update] TARGET=FILE...

Exits 1 and names the difference when the unreached functions are not the
ones FILE lists: a function that has lost its last caller in the products
belongs in an extras target (or nowhere); one that has found a caller
leaves the list. --update writes the list anew.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

REMOVED = re.compile(r"^removing unused section (.+):\(\.text\.(.+)\)$")
INLINED = re.compile(
    rb'DW_TAG_inlined_subroutine\n\s+DW_AT_abstract_origin\s+\(0x[0-9a-f]+ "([^"]*)"\)\n'
    rb"\s+DW_AT_(?:low_pc\s+\(0x([0-9a-f]+)\)|ranges\s+\([^\n]*\n\s+\[0x([0-9a-f]+))"
)
# Functions of the C++ library, of lambdas and of the compiler.
NOT_OURS = re.compile(r"^_ZN?K?St|^_ZNSt|^_ZZ|\$_|^__|^_GLOBAL__|^asan\.|^sancov\.")
SHORTER = [
    ("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
     "std::string"),
    ("std::__cxx11::basic_string<char16_t, std::char_traits<char16_t>, "
     "std::allocator<char16_t> >", "std::u16string"),
    ("std::basic_string_view<char, std::char_traits<char> >", "std::string_view"),
    ("std::basic_string_view<char16_t, std::char_traits<char16_t> >", "std::u16string_view"),
    ("[abi:cxx11]", ""),
]


def run(argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def defined_functions(path, bindings):
    """Names of the functions an object, archive or binary defines."""
    names = set()
    for line in run(["readelf", "-sW", path]).splitlines():
        parts = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if (len(parts) >= 8 and parts[3] == "FUNC" and parts[4] in bindings and
                parts[6] != "UND"):
            names.add(parts[7].split("@", 1)[0])
    return names


def live_inlined(path):
    """Short names of the functions inlined into code the product kept."""
    text = subprocess.run(["llvm-dwarfdump", "--debug-info", path], check=True,
                          capture_output=True).stdout
    names = set()
    for m in INLINED.finditer(text):
        start = m.group(2) or m.group(3)
        # Code the link dropped keeps its debug information at address 0.
        if int(start, 16) > 0x1000:
            names.add(m.group(1).decode())
    return names


def demangle(names, no_params):
    argv = ["c++filt"] + (["-p"] if no_params else [])
    out = subprocess.run(argv, input="\n".join(names), check=True, capture_output=True,
                         text=True).stdout.splitlines()
    return dict(zip(names, out))


def short_name(qualified):
    """The last name of a qualified name, outside template arguments."""
    depth, cut = 0, 0
    for i, c in enumerate(qualified):
        if c in "<(":
            depth += 1
        elif c in ">)":
            depth -= 1
        elif c == ":" and depth == 0 and qualified[i - 1:i] == ":":
            cut = i + 1
    name = qualified[cut:]
    return name.split("<", 1)[0] if not name.startswith("operator") else name


def unreached(build, lists, products):
    removed = {}  # mangled name -> objects it was dropped from
    for path in lists:
        with open(path) as f:
            for line in f:
                m = REMOVED.match(line.rstrip("\n"))
                if m and not NOT_OURS.search(m.group(2)):
                    removed.setdefault(m.group(2), set()).add(m.group(1))
    if not removed:
        return []
    archives = {re.sub(r"\(.*\)$", "", o) for objects in removed.values() for o in objects}
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        kept = pool.map(lambda p: defined_functions(p, ("GLOBAL", "LOCAL", "WEAK")), products)
        inlined = pool.map(live_inlined, products)
        # Code of our own sources, not inline or template code of a header.
        strong = pool.map(lambda a: defined_functions(os.path.join(build, a), ("GLOBAL", "LOCAL")),
                          archives)
        kept, inlined, strong = (set().union(*s) for s in (kept, inlined, strong))
    candidates = sorted(n for n in removed if n in strong and n not in kept)
    if not candidates:
        return []
    full = demangle(candidates, False)
    bare = demangle(candidates, True)
    names = set()
    for n in candidates:
        if short_name(bare[n]) in inlined:
            continue
        text = full[n]
        for long, short in SHORTER:
            text = text.replace(long, short)
        names.add(text)
    return sorted(names)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--expected", required=True, help="the list we keep")
    parser.add_argument("--update", action="store_true", help="write the list anew")
    parser.add_argument("products", nargs="+", help="each product: its target=its file")
    args = parser.parse_args()

    lists, files = [], []
    for product in args.products:
        target, _, path = product.partition("=")
        listed = os.path.join(args.build, "gc-lists", target + ".txt")
        if not os.path.exists(listed):
            sys.exit(f"check-unreached: no list of what the link of {target} dropped ({listed}): "
                     "a build without scripts/configure-checked-build.sh?")
        lists.append(listed)
        files.append(path)
    found = unreached(args.build, lists, files)

    with open(args.expected) as f:
        lines = f.read().splitlines()
    header = []
    for line in lines:
        if line.startswith("#") or not line.strip():
            header.append(line)
        else:
            break
    expected = sorted(line for line in lines if line.strip() and not line.startswith("#"))
    if args.update:
        with open(args.expected, "w") as f:
            f.write("\n".join(header + found) + "\n")
        print(f"check-unreached: {len(found)} functions listed in {args.expected}")
        return 0
    new = sorted(set(found) - set(expected))
    gone = sorted(set(expected) - set(found))
    for name in new:
        print(f"unreached in every product, not listed: {name}")
    for name in gone:
        print(f"listed, but reached (or no longer there): {name}")
    if new or gone:
        print(f"check-unreached: {len(new)} new, {len(gone)} gone; move new ones to an extras "
              f"target (or delete them), or run with --update to accept the list "
              f"({args.expected})")
        return 1
    print(f"check-unreached: the {len(found)} listed functions, as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
