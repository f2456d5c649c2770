#!/usr/bin/env bash
# Writes the completed-payment reference files of the tests (tests/gplay/data) again with
# .NET's BinaryFormatter under Mono: tests/gplay/dotnet/ReferenceFiles.cs makes every file
# and reads it back before it counts. Run it after changing that program and commit the
# result; the gplay tests check that the committed files are still what it writes.
#
#   scripts/make-payfile-data.sh [OUTDIR]     (default: tests/gplay/data)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-tests/gplay/data}"
command -v mcs >/dev/null && command -v mono >/dev/null || {
  echo "make-payfile-data: mcs and mono are missing (scripts/deps.sh build installs mono-devel)" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mcs -nologo "-out:$work/reference_files.exe" tests/gplay/dotnet/ReferenceFiles.cs tests/gplay/dotnet/RecordLists.cs
rm -f "$out"/*.bin "$out"/*.json "$out"/MANIFEST.tsv
mono "$work/reference_files.exe" "$out"
