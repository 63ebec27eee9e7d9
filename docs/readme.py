#!/usr/bin/env python3
"""Keeps the READMEs and docs/ true: their links resolve, and their code blocks run.

Every code block of the documents whose blocks run (RUN: README.md, python/README.md and
docs/estimators.md) carries a label on the line before its opening fence (block names are one
set across them):

    <!-- test: NAME -->          a test runs the block (`readme.py run NAME ...`)
    <!-- output of: NAME -->     what block NAME prints (the test checks that it does)
    <!-- same as: NAME -->       the same text as block NAME (the check holds them equal)
    <!-- not run: REASON -->     no test runs it, for the reason given

What a block prints may also stand in the block itself, as R's reprex writes it: its lines that
start with `#>` (`//>` in C and C++), which are comments in the block's own language.

    readme.py check [--tests NAME ...]
        Every relative link and image in README.md, CHANGELOG.md, docs/*.md and python/README.md
        leads to a file or folder that exists (and a #fragment to a heading of it); every code
        block of the documents of RUN is labelled, and a `same as:` block equals its block; with
        --tests, every `test:` label names one of the tests given, and every test given has its
        block. In the code of those documents (blocks and `spans`), a command runs Python as the
        README's set-up has it: Debian's /usr/bin/python3, or .venv/bin/python for the package's
        own scripts (python/bench/, python/tests), never a `python3` from the PATH.
    readme.py block NAME
        Prints block NAME.
    readme.py run NAME [--cwd DIR] [--set NAME=VALUE ...] [--replace OLD=NEW ...]
                  [--write OTHER=FILE ...] [--expect OTHER] -- COMMAND ...
        Writes block NAME (with each OLD replaced by NEW) to a file, and each block OTHER to FILE
        in DIR (a source file the block compiles, say); runs COMMAND with `{}` in its arguments
        replaced by the first file's path, in DIR, with the environment variables set; and fails
        unless it succeeds and prints what block NAME (or OTHER, with --expect) shows it prints,
        if it shows any: the lines of the block labelled `output of: NAME`, or its own `#>`
        lines, in order and together.
"""

from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional, Sequence

TOP = Path(__file__).resolve().parent.parent
README = TOP / "README.md"
# The documents whose code blocks run.
RUN = [README, TOP / "python" / "README.md", TOP / "docs" / "estimators.md"]
LABEL = re.compile(r"^<!--\s*(test|output of|same as|not run):\s*(.+?)\s*-->\s*$")
FENCE = re.compile(r"^(```+|~~~+)\s*([^\s`]*)")
LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")


@dataclass
class Block:
    """One fenced code block: its language, its label and text, and where it starts."""

    language: str
    kind: Optional[str]
    label: Optional[str]
    text: str
    line: int
    where: str = ""  # file:line, for messages


def blocks(path: Path) -> List[Block]:
    """The fenced code blocks of a Markdown file, each with the label on the line before it."""
    lines = path.read_text(encoding="utf-8").splitlines()
    found: List[Block] = []
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        fence, language = opening.group(1), opening.group(2)
        previous = lines[i - 1] if i > 0 else ""
        label = LABEL.match(previous)
        body: List[str] = []
        start = i + 1
        i += 1
        while i < len(lines) and not lines[i].startswith(fence):
            body.append(lines[i])
            i += 1
        found.append(Block(language, label.group(1) if label else None,
                           label.group(2) if label else None, "\n".join(body) + "\n", start,
                           f"{path.relative_to(TOP)}:{start}"))
        i += 1
    return found


def all_blocks() -> List[Block]:
    """The code blocks of every document whose blocks run."""
    return [block for path in RUN if path.exists() for block in blocks(path)]


def slug(heading: str) -> str:
    """The fragment a heading gets, as GitHub makes it: lower case, spaces to hyphens,
    punctuation other than hyphens and underscores dropped."""
    text = re.sub(r"[`*]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def headings(path: Path) -> List[str]:
    fragments: List[str] = []
    inside = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if FENCE.match(line):
            inside = not inside
        elif not inside and line.startswith("#"):
            fragments.append(slug(line.lstrip("#")))
    return fragments


def documents() -> List[Path]:
    paths = [README, TOP / "CHANGELOG.md", TOP / "python" / "README.md"]
    paths += sorted((TOP / "docs").glob("*.md"))
    return [path for path in paths if path.exists()]


def link_faults(path: Path) -> List[str]:
    """The links of one Markdown file that lead nowhere, outside its code blocks."""
    faults: List[str] = []
    inside = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            inside = not inside
            continue
        if inside:
            continue
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # http:, https:, mailto:
                continue
            name, _, fragment = target.partition("#")
            goal = (path.parent / name).resolve() if name else path
            where = f"{path.relative_to(TOP)}:{number}: {target}"
            if not goal.exists():
                faults.append(f"{where}: no such file")
            elif fragment and goal.suffix == ".md" and fragment not in headings(goal):
                faults.append(f"{where}: no heading #{fragment} in {goal.relative_to(TOP)}")
    return faults


SPAN = re.compile(r"`([^`]+)`")
ANY_FENCE = re.compile(r"^\s*(```+|~~~+)")  # in a list item too
# A command's interpreter: `python3` or a path ending in python or python3, then what it runs.
INTERPRETER = re.compile(r"(?:^|(?<=[\s;&|(]))((?:\S*/)?python3?)\s+(\S+)")
PACKAGE_SCRIPTS = re.compile(r"python/(?:bench|tests)\b")


def command_faults(path: Path) -> List[str]:
    """The commands in the code of one Markdown file (its blocks and `spans`) that run Python
    other than as the README's set-up has it: the package's scripts (python/bench/, python/tests)
    with .venv/bin/python, where pip installed it, and anything else with Debian's
    /usr/bin/python3, not whichever `python3` comes first on the PATH."""
    faults: List[str] = []
    inside = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if ANY_FENCE.match(line):
            inside = not inside
            continue
        codes = [line] if inside else SPAN.findall(line)
        for code in codes:
            for found in INTERPRETER.finditer(code):
                interpreter, runs = found.group(1), found.group(2)
                if runs == "-m" and code[found.end():].split()[:1] == ["pytest"]:
                    runs = " ".join(code[found.end():].split()[1:2])
                where = f"{path.relative_to(TOP)}:{number}: {interpreter} {runs}"
                if PACKAGE_SCRIPTS.match(runs) and interpreter != ".venv/bin/python":
                    faults.append(f"{where}: the package is installed in .venv (the README's "
                                  "set-up): run its scripts with .venv/bin/python")
                elif interpreter in ("python", "python3"):
                    faults.append(f"{where}: a python3 from the PATH may lack Debian's numpy: "
                                  "run /usr/bin/python3, or .venv/bin/python")
    return faults


def check(tests: Optional[Sequence[str]]) -> int:
    faults: List[str] = []
    for path in documents():
        faults += link_faults(path)
        faults += command_faults(path)
    names: Dict[str, Block] = {}
    every = all_blocks()
    for block in every:
        if block.kind is None:
            faults.append(f"{block.where}: a code block without a label (<!-- test: NAME -->, "
                          "<!-- output of: NAME -->, <!-- same as: NAME --> or "
                          "<!-- not run: REASON -->)")
        elif block.kind == "test":
            if block.label in names:
                faults.append(f"{block.where}: a second block for test {block.label}")
            names[block.label] = block
    for block in every:
        if block.kind == "output of" and block.label not in names:
            faults.append(f"{block.where}: the output of {block.label}, which no block is")
        if block.kind == "same as":
            same = names.get(block.label or "")
            if same is None:
                faults.append(f"{block.where}: the same as block {block.label}, which no block is")
            elif same.text != block.text:
                faults.append(f"{block.where}: differs from block {block.label} ({same.where})")
    if tests is not None:
        for name in sorted(set(names) - set(tests)):
            faults.append(f"{names[name].where}: block {name} has no test that runs it")
        for name in sorted(set(tests) - set(names)):
            faults.append(f"the test {name} runs no block of the documents")
    for fault in faults:
        print(fault, file=sys.stderr)
    print(f"{len(documents())} documents, {len(every)} code blocks that run: "
          f"{'ok' if not faults else f'{len(faults)} faults'}")
    return 1 if faults else 0


def block_named(name: str, kind: str = "test") -> Optional[Block]:
    for block in all_blocks():
        if block.kind == kind and block.label == name:
            return block
    return None


OUTPUT_LINE = re.compile(r"^(?:#>|//>) ?(.*)$")


def printed(name: str) -> List[str]:
    """What block NAME shows it prints: the block labelled `output of: NAME`, else its `#>`
    (or `//>`) lines without their marker; nothing if it shows neither."""
    shown = block_named(name, "output of")
    if shown is not None:
        return [line.rstrip() for line in shown.text.splitlines()]
    block = block_named(name)
    lines = block.text.splitlines() if block is not None else []
    return [found.group(1).rstrip() for found in map(OUTPUT_LINE.match, lines) if found]


def run(name: str, cwd: Optional[str], settings: Sequence[str], replacements: Sequence[str],
        writes: Sequence[str], expect: Optional[str], command: Sequence[str]) -> int:
    block = block_named(name)
    if block is None:
        print(f"no document has a block labelled test: {name}", file=sys.stderr)
        return 2
    for write in writes:
        other, _, file = write.partition("=")
        source = block_named(other)
        if source is None:
            print(f"no document has a block labelled test: {other}", file=sys.stderr)
            return 2
        (Path(cwd or ".") / file).write_text(source.text, encoding="utf-8")
    text = block.text
    for replacement in replacements:
        old, _, new = replacement.partition("=")
        if old not in text:
            print(f"block {name} does not hold {old!r}", file=sys.stderr)
            return 2
        text = text.replace(old, new)
    environment = dict(os.environ)
    for setting in settings:
        key, _, value = setting.partition("=")
        environment[key] = value
    suffix = {"sh": ".sh", "python": ".py", "r": ".R", "c": ".c", "cpp": ".cpp"}.get(
        block.language, ".txt")
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / f"readme-{name}{suffix}"
        path.write_text(text, encoding="utf-8")
        arguments = [part.replace("{}", str(path)) for part in command]
        print("+", " ".join(arguments), flush=True)
        done = subprocess.run(arguments, cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(done.stdout, end="")
    if done.returncode != 0:
        print(f"block {name} failed with status {done.returncode}", file=sys.stderr)
        return 1
    want = printed(expect or name)
    if want:
        got = [line.rstrip() for line in done.stdout.splitlines()]
        if not any(got[i:i + len(want)] == want for i in range(len(got) - len(want) + 1)):
            print(f"block {name} did not print what its document shows:\n" + "\n".join(want),
                  file=sys.stderr)
            return 1
    return 0


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="what", required=True)
    checking = commands.add_parser("check")
    checking.add_argument("--tests", nargs="*")
    printing = commands.add_parser("block")
    printing.add_argument("name")
    running = commands.add_parser("run")
    running.add_argument("name")
    running.add_argument("--cwd")
    running.add_argument("--set", action="append", default=[])
    running.add_argument("--replace", action="append", default=[])
    running.add_argument("--write", action="append", default=[])
    running.add_argument("--expect")
    running.add_argument("command", nargs="+")
    arguments = parser.parse_args(argv)
    if arguments.what == "check":
        return check(arguments.tests)
    if arguments.what == "block":
        block = block_named(arguments.name)
        if block is None:
            return 2
        print(block.text, end="")
        return 0
    return run(arguments.name, arguments.cwd, arguments.set, arguments.replace,
               arguments.write, arguments.expect, arguments.command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
