#!/usr/bin/env bash
# Proves that scripts/deps.sh installs everything a build read: every system header
# named in the compiler's dependency files and every system library on a link line
# must belong to a package deps.sh installs, or to one of those packages' dependencies.
# A machine that happened to have a package from earlier work would otherwise hide a
# missing install step.
#
#   scripts/check-deps.sh BUILD_DIR...
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || { echo "usage: $0 BUILD_DIR..." >&2; exit 64; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1. System files the builds read: headers from the depfiles, libraries from link lines.
for dir in "$@"; do
  [ -d "$dir" ] || { echo "check-deps: no build folder $dir" >&2; exit 64; }
  find "$dir" -name '*.d' -type f -print0 | xargs -0 -r cat |
    tr ' \\' '\n\n' | sed -e 's/:$//' | grep -E '^/(usr|lib)/' >>"$work/files.raw" || true
  find "$dir" \( -name link.txt -o -name build.make \) -type f -print0 | xargs -0 -r cat |
    tr ' ' '\n' | grep -E '^/(usr|lib)/.*\.(so|a)(\.[0-9]+)*$' >>"$work/files.raw" || true
  # -lNAME on a link line: the development file the linker would pick.
  find "$dir" -name link.txt -type f -print0 | xargs -0 -r cat | tr ' ' '\n' |
    sed -n 's/^-l\(.*\)/\1/p' | sort -u | while read -r lib; do
      for d in /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib /lib; do
        if [ -e "$d/lib$lib.so" ]; then echo "$d/lib$lib.so"; break; fi
        if [ -e "$d/lib$lib.a" ]; then echo "$d/lib$lib.a"; break; fi
      done
    done >>"$work/files.raw"
done
sort -u "$work/files.raw" >"$work/files"
[ -s "$work/files" ] || { echo "check-deps: no dependency files found; build first" >&2; exit 64; }

# 2. The package of each file. A path dpkg does not know (a file the build made, or a
#    symlinked folder) is retried through its real path.
: >"$work/owners"
: >"$work/unowned"
while read -r f; do
  [ -e "$f" ] || continue
  echo "$f"
done <"$work/files" >"$work/existing"
xargs -r -a "$work/existing" dpkg -S 2>/dev/null | grep -v '^diversion by' >"$work/owners.raw" || true
sed -n 's/: \/.*//p' "$work/owners.raw" | tr ',' '\n' | sed 's/^ *//; s/:.*//' >"$work/owners" || true
sed -n 's/^[^:]*:[^ ]*: \(\/.*\)$/\1/p; s/^[^:]*: \(\/.*\)$/\1/p' "$work/owners.raw" | sort -u >"$work/owned"
sort -u "$work/existing" | comm -23 - "$work/owned" | while read -r f; do
  real=$(readlink -f "$f")
  if owner=$(dpkg -S "$real" 2>/dev/null | grep -v '^diversion by' | head -1); then
    echo "${owner%%: *}" | tr ',' '\n' | sed 's/^ *//; s/:.*//' >>"$work/owners"
  else
    echo "$f" >>"$work/unowned"
  fi
done
sort -u "$work/owners" -o "$work/owners"

# 3. The closure of what deps.sh installs.
mapfile -t wanted < <(scripts/deps.sh --list all)
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances "${wanted[@]}" 2>/dev/null |
  sed -e 's/^ *|\?[A-Za-z]*: //' -e 's/^ *//' -e 's/[<>]//g' -e 's/:.*//' | sort -u >"$work/closure"
printf '%s\n' "${wanted[@]}" | sort -u | sort -u - "$work/closure" -o "$work/closure"

# 4. Verdict.
missing=$(comm -23 "$work/owners" "$work/closure")
status=0
if [ -n "$missing" ]; then
  echo "check-deps: the build read files of packages that scripts/deps.sh does not install:"
  for p in $missing; do
    example=$(grep -E "^$p(:[a-z0-9]+)?[,:]" "$work/owners.raw" | head -1 | sed 's/^[^ ]* //')
    echo "  $p    (for example $example)"
  done
  status=1
fi
if [ -s "$work/unowned" ]; then
  echo "check-deps: the build read system files that no package owns (installed by hand?):"
  sed 's/^/  /' "$work/unowned" | head -20
  status=1
fi
if [ $status -eq 0 ]; then
  echo "check-deps: $(wc -l <"$work/files") system files from $(wc -l <"$work/owners") packages, all installed by scripts/deps.sh"
fi
exit $status
