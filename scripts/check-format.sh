#!/usr/bin/env bash
# Fails, naming each file, when a C++ source or header does not follow the
# repository's .clang-format. Run from anywhere; checks the tracked files
# (every *.h and *.cpp outside build/ when the tree is no git checkout).
set -uo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null; then
  echo "check-format: $formatter not found (make deps installs it)" >&2
  exit 2
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- '*.h' '*.cpp')
else
  mapfile -d '' files < <(find . -path ./build -prune -o -path '*/node_modules' -prune -o \
    \( -name '*.h' -o -name '*.cpp' \) -type f -print0)
fi
# Checked in parallel batches; clang-format names each file it would change
# in a "code should be clang-formatted" error.
mapfile -t bad < <(printf '%s\0' "${files[@]}" |
  xargs -0 -r -P "${JOBS:-$(nproc)}" -n 25 "$formatter" --dry-run --Werror 2>&1 >/dev/null |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#bad[@]} -gt 0 ]; then
  echo "These files do not follow .clang-format (run: clang-format -i FILE):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "Formatting: ${#files[@]} files follow .clang-format."
