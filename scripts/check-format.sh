#!/usr/bin/env bash
# Fails when a C++ file of the project (not the fixtures) differs from what clang-format makes of
# it with the committed .clang-format. Fix with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.cc' '*.h' '*.hpp' ':!:tests/fixtures/*')
if [ ${#files[@]} -eq 0 ]; then
    echo "check-format: no C++ files found" >&2
    exit 1
fi
clang-format --dry-run -Werror "${files[@]}"
echo "check-format: ${#files[@]} files clean ($(clang-format --version))"
