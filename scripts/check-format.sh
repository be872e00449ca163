#!/usr/bin/env bash
# Checks that every tracked C and C++ source is as clang-format 14 writes it with the
# project's .clang-format; names each file that is not and exits 1. Other versions lay
# some code out differently, so they are refused rather than trusted.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tool=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null; then
    tool="$candidate"
    break
  fi
done
if [ -z "$tool" ]; then
  echo "check-format: clang-format is not installed (bash scripts/install.sh installs it)" >&2
  exit 1
fi
version="$("$tool" --version)"
if ! [[ "$version" =~ version\ 14\. ]]; then
  echo "check-format: needs clang-format 14, $tool is: $version" >&2
  exit 1
fi
bad=()
while IFS= read -r -d '' file; do
  "$tool" --style=file --dry-run -Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done < <(git ls-files -z -- '*.cpp' '*.h' '*.c')
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: not formatted as .clang-format says (fix with: $tool -i FILE):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: $(git ls-files -- '*.cpp' '*.h' '*.c' | wc -l) files formatted"
