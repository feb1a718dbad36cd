#!/usr/bin/env python3
"""Breaks the program on purpose, one plausible slip at a time, in the lines a change touched,
and lists the slips that no test caught: each is a behaviour without a test (or a slip that
changes nothing, which is worth a word in the change's note).

Run from the project's top, on a configured dev or ci build:

    scripts/mutate.py                       # the lines changed since main's upstream, or HEAD~1
    scripts/mutate.py --base d8bb1fb        # the lines changed since a commit
    scripts/mutate.py --files cli/src/command_line.cpp --max 20
    scripts/mutate.py --build "cmake --build --preset ci -j2 --target cli_tests trevanik" \\
                      --test "ctest --preset ci -j2 -R CommandLine --stop-on-failure"

Only the program's own sources are changed (not tests, benchmarks, fuzzers or build output),
and each file is put back byte for byte after each slip, also on Ctrl-C. A slip that does not
build is passed over. The exit status is 0 whatever survived, 2 for bad arguments.
"""

import argparse
import random
import re
import subprocess
import sys
import time

NOT_MUTATED = ("tests/", "bench/", "fuzz/", "build/", "packaging/", "docs/", "scripts/")
SOURCE = re.compile(r"\.(cpp|h)$")
NOT_CODE = re.compile(r"^\s*(#|//|/\*|\*|$|[{}]\s*$|case\b|default:|namespace\b|public:|private:)")
WHOLE_CALL = re.compile(r"^\s*[\w:.>\-]+\(.*\);\s*$")

# (what the slip is, what it finds, what it puts there); one place at a time.
SLIPS = [
    ("== becomes !=", re.compile(r"=="), "!="),
    ("!= becomes ==", re.compile(r"!="), "=="),
    ("<= becomes <", re.compile(r"<="), "<"),
    (">= becomes >", re.compile(r">="), ">"),
    ("< becomes <=", re.compile(r"(?<=[\w)\]]) < (?=[\w(])"), " <= "),
    ("> becomes >=", re.compile(r"(?<=[\w)\]]) > (?=[\w(])"), " >= "),
    ("&& becomes ||", re.compile(r"&&"), "||"),
    ("|| becomes &&", re.compile(r"\|\|"), "&&"),
    ("a ! dropped", re.compile(r"(?<=[(\s])!(?=[\w(:])"), ""),
    ("true becomes false", re.compile(r"\btrue\b"), "false"),
    ("false becomes true", re.compile(r"\bfalse\b"), "true"),
    ("- becomes +", re.compile(r"(?<=\w) - (?=\w)"), " + "),
    ("+ becomes -", re.compile(r"(?<=\w) \+ (?=\w)"), " - "),
    ("a number one more", re.compile(r"(?<![\w.'\"])\d+(?![\w.'\"])"), None),
]


def run(command, seconds):
    try:
        done = subprocess.run(command, shell=True, capture_output=True, text=True, errors="replace",
                              timeout=seconds)
        return done.returncode, done.stdout + done.stderr
    except subprocess.TimeoutExpired:
        return None, ""


def changed_lines(base, only):
    """{file: [line numbers]} of the lines the diff against `base` adds."""
    diff = subprocess.run(["git", "diff", "-U0", base, "--"] + only, capture_output=True,
                          text=True, check=True).stdout
    lines, current = {}, None
    for text in diff.splitlines():
        if text.startswith("+++ "):
            name = text[6:] if text.startswith("+++ b/") else None
            keep = name and SOURCE.search(name) and not name.startswith(NOT_MUTATED)
            current = name if keep else None
        elif text.startswith("@@") and current:
            start, _, count = re.search(r"\+(\d+)(,(\d+))?", text).groups()
            first = int(start)
            lines.setdefault(current, []).extend(range(first, first + int(count or 1)))
    return lines


def slips_of(path, numbers):
    """Every slip that can be made on those lines: (path, line number, what, new line)."""
    with open(path, encoding="utf-8") as source:
        text = source.read().split("\n")
    found = []
    for number in numbers:
        line = text[number - 1] if number <= len(text) else ""
        if NOT_CODE.match(line) or '"' in line and line.strip().startswith('"'):
            continue
        code = line.split("//")[0]
        for what, pattern, into in SLIPS:
            for match in pattern.finditer(code):
                new = str(int(match.group()) + 1) if into is None else into
                found.append((path, number, what,
                              line[:match.start()] + new + line[match.end():]))
        if WHOLE_CALL.match(code) and not code.strip().startswith("return"):
            found.append((path, number, "a call dropped", ""))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--base", default=None, help="the commit to diff against")
    parser.add_argument("--files", nargs="*", default=[], help="only these files")
    parser.add_argument("--max", type=int, default=30, help="at most this many slips, sampled")
    parser.add_argument("--build", default="cmake --build --preset ci -j2")
    parser.add_argument("--test", default="ctest --preset ci -j2 --stop-on-failure")
    parser.add_argument("--seconds", type=int, default=1800, help="the most one step may take")
    options = parser.parse_args()
    base = options.base
    if base is None:
        upstream = run("git rev-parse --verify -q @{upstream}", 10)
        base = "@{upstream}" if upstream[0] == 0 else "HEAD~1"

    every = []
    for path, numbers in sorted(changed_lines(base, options.files).items()):
        every.extend(slips_of(path, sorted(set(numbers))))
    if not every:
        print("no line of the program's sources changed")
        return 0
    chosen = sorted(random.Random(0).sample(every, min(options.max, len(every))),
                    key=lambda slip: (slip[0], slip[1]))
    print(f"{len(chosen)} slips of {len(every)} possible, against {base}", flush=True)

    survived = 0
    for index, (path, number, what, new) in enumerate(chosen, 1):
        with open(path, "rb") as source:
            original = source.read()
        lines = original.decode("utf-8").split("\n")
        lines[number - 1] = new
        started = time.monotonic()
        try:
            with open(path, "w", encoding="utf-8") as source:
                source.write("\n".join(lines))
            built, _ = run(options.build, options.seconds)
            if built != 0:
                verdict = "does not build"
            else:
                passed, output = run(options.test, options.seconds)
                if passed == 0:
                    verdict = "SURVIVED"
                    survived += 1
                elif passed is None:
                    verdict = "caught: the tests ran out of time"
                else:
                    failing = re.findall(r"\d+ - (\S+) \(Failed", output)
                    verdict = "caught by " + (failing[0] if failing else "the tests")
        finally:
            with open(path, "wb") as source:
                source.write(original)
        seconds = time.monotonic() - started
        print(f"[{index}/{len(chosen)}] {path}:{number} {what}: {verdict} ({seconds:.0f} s)",
              flush=True)
    run(options.build, options.seconds)  # the program as it was
    print(f"{survived} of {len(chosen)} survived")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        print("\nstopped; every file was put back")
        sys.exit(130)
