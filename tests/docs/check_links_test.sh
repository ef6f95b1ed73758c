#!/usr/bin/env bash
# The link check finds each kind of broken link in a small fixture (a missing file, picture
# or reference, a heading that is not there, a link out of the repository, a page of docs/
# that the README does not link) and nothing else: the fixture's good links (GitHub's
# anchors of headings with code, punctuation, repeats and Japanese, ids, references, links
# over two lines, links inside code) must not be reported.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
output="$(python3 "$here/../../scripts/check-links.py" "$here/fixture" 2>&1)"
status=$?
if [ "$status" -ne 1 ]; then
  echo "the check ended with status $status on the broken fixture, not 1:" >&2
  echo "$output" >&2
  exit 1
fi
if ! diff -u "$here/expected.txt" - <<<"$output"; then
  echo "the check's report on the fixture differs from tests/docs/expected.txt (above)" >&2
  exit 1
fi
echo "check_links_test: every broken link of the fixture found, no good one reported"
