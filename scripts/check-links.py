#!/usr/bin/env python3
"""Checks the links between the documentation's pages: README.md and docs/*.md.

Every relative link and image (Markdown or HTML) must name a file or folder of the
repository, and every #anchor a heading (GitHub's anchor of it) or an id of the page it
points into; every page under docs/ must be linked from README.md. Links to other sites
are not followed. Prints one line per broken link, FILE:LINE: what is wrong, and exits 1
when there is any.

Usage: python3 scripts/check-links.py [ROOT]   (ROOT: the repository, by default this
script's parent folder)
"""

import os
import re
import sys
import unicodedata
from urllib.parse import unquote

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
CODE_SPAN = re.compile(r"(`+)((?:(?!\n[ \t]*\n).)*?)(?<!`)\1(?!`)", re.S)
INLINE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*(<[^>]*>|[^\s)]*)(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
REFERENCE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])+)\]\[([^\[\]]*)\]")
DEFINITION = re.compile(r"^ {0,3}\[([^\[\]]+)\]:[ \t]*(<[^>]*>|\S+)", re.M)
HTML_LINK = re.compile(r"<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*[\"']([^\"']*)[\"']", re.I)
HTML_ID = re.compile(r"<[a-z][^>]*?\b(?:id|name)\s*=\s*[\"']([^\"']*)[\"']", re.I)
EXTERNAL = re.compile(r"^(?:[a-zA-Z][a-zA-Z0-9+.-]*:|//)")


def blank(match):
    """The matched text as blank space, its line breaks kept (so line numbers stay)."""
    return re.sub(r"[^\n]", " ", match.group(0))


def without_code_blocks(text):
    """The page with its fenced and indented code blocks blanked."""
    lines, fence, after_blank = [], None, True
    for line in text.split("\n"):
        opening = FENCE.match(line)
        if fence:
            if opening and opening.group(1)[0] == fence[0] and len(opening.group(1)) >= len(fence):
                fence, after_blank = None, True
            lines.append("")
        elif opening:
            fence = opening.group(1)
            lines.append("")
        elif after_blank and re.match(r"^(?: {4}|\t)", line):
            lines.append("")  # an indented code block (after a blank line, or going on)
        else:
            lines.append(line)
            after_blank = not line.strip()
    return "\n".join(lines)


def prose(text):
    """The page without its code: code blocks and code spans blanked."""
    return CODE_SPAN.sub(blank, without_code_blocks(text))


def heading_text(raw):
    """What a heading shows: links and images as their text, no code marks or tags."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", raw)
    text = re.sub(r"<[^>]+>", "", text)
    text = re.sub(r"(?<!\w)_+|_+(?!\w)", "", text)
    return text.strip()


def slug(text):
    """GitHub's anchor of a heading: lower case, punctuation and symbols dropped, each space
    a hyphen."""
    kept = []
    for char in text.lower():
        category = unicodedata.category(char)
        if char in " -" or category[0] in "LMN" or category == "Pc":
            kept.append("-" if char == " " else char)
    return "".join(kept)


def anchors(text):
    """Every anchor of a page: its headings' (a repeated one gets -1, -2, ...) and its ids."""
    found, seen = set(), {}
    for line in without_code_blocks(text).split("\n"):
        match = HEADING.match(line)
        if not match:
            continue
        base = slug(heading_text(match.group(2) or ""))
        name = base
        while name in found:
            seen[base] = seen.get(base, 0) + 1
            name = f"{base}-{seen[base]}"
        found.add(name)
    found.update(HTML_ID.findall(prose(text)))
    return found


def links(text):
    """(line, target) of each link and image of a page, and (line, label) of each reference
    to a definition the page does not have."""
    body = prose(text)
    line_of = lambda position: body.count("\n", 0, position) + 1
    found = []
    for match in INLINE_LINK.finditer(body):
        found.append((match.start(2), match.group(2).strip("<>")))
    definitions = {}
    for match in DEFINITION.finditer(body):
        definitions[match.group(1).strip().lower()] = True
        found.append((match.start(2), match.group(2).strip("<>")))
    missing = []
    for match in REFERENCE_LINK.finditer(body):
        label = (match.group(2) or match.group(1)).strip().lower()
        if label not in definitions:
            missing.append((line_of(match.start()), match.group(2) or match.group(1)))
    for match in HTML_LINK.finditer(body):
        found.append((match.start(1), match.group(1)))
    return [(line_of(at), target) for at, target in sorted(found)], missing


class Checker:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.problems = []  # (page, line, message)
        self.anchor_cache = {}

    def report(self, page, line, message):
        self.problems.append((page, line, message))

    def anchors_of(self, path):
        if path not in self.anchor_cache:
            with open(path, encoding="utf-8") as file:
                self.anchor_cache[path] = anchors(file.read())
        return self.anchor_cache[path]

    def check_target(self, page, line, target):
        """The file the target names (relative to the root), or None when it is broken or
        not a file of ours."""
        if not target or EXTERNAL.match(target):
            return None
        path, _, anchor = target.partition("#")
        path = unquote(path)
        if not path:
            resolved = os.path.join(self.root, page)
        elif path.startswith("/"):
            resolved = os.path.normpath(os.path.join(self.root, path.lstrip("/")))
        else:
            resolved = os.path.normpath(os.path.join(self.root, os.path.dirname(page), path))
        shown = os.path.relpath(resolved, self.root)
        if os.path.commonpath([self.root, os.path.realpath(resolved)]) != self.root:
            self.report(page, line, f"{target}: outside the repository")
            return None
        if not os.path.exists(resolved):
            named = "" if shown == os.path.normpath(os.path.join(os.path.dirname(page), path)) \
                else f" ({shown})"
            self.report(page, line, f"{target}: no such file{named}")
            return None
        if anchor and resolved.endswith(".md") and os.path.isfile(resolved):
            if unquote(anchor) not in self.anchors_of(resolved):
                self.report(page, line, f"{target}: no heading or id '#{anchor}' in {shown}")
        return shown

    def check(self):
        pages = ["README.md"]
        docs = os.path.join(self.root, "docs")
        if os.path.isdir(docs):
            pages += sorted(f"docs/{name}" for name in os.listdir(docs) if name.endswith(".md"))
        if not os.path.isfile(os.path.join(self.root, "README.md")):
            self.report("README.md", 0, "missing")
            return 0, 0
        linked_from_readme, count = set(), 0
        for page in pages:
            with open(os.path.join(self.root, page), encoding="utf-8") as file:
                found, missing = links(file.read())
            for line, label in missing:
                self.report(page, line, f"[{label}]: no definition of this reference")
            for line, target in found:
                count += 1
                shown = self.check_target(page, line, target)
                if page == "README.md" and shown:
                    linked_from_readme.add(shown)
        for page in pages[1:]:
            if page not in linked_from_readme:
                self.report("README.md", 0, f"does not link {page} (each page of docs/ is "
                            "linked from the README's map)")
        # By page, then by line; what the README fails to link comes last.
        order = {page: index for index, page in enumerate(pages)}
        self.problems.sort(key=lambda p: (p[1] == 0, order.get(p[0], 0), p[1]))
        return count, len(pages)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    checker = Checker(root)
    result = checker.check()
    for page, line, message in checker.problems:
        print(f"{page}:{line}: {message}" if line else f"{page}: {message}", file=sys.stderr)
    if checker.problems:
        print(f"check-links: {len(checker.problems)} broken", file=sys.stderr)
        return 1
    links_checked, pages = result
    print(f"check-links: {links_checked} links in {pages} pages, none broken")
    return 0


if __name__ == "__main__":
    sys.exit(main())
