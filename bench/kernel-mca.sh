#!/usr/bin/env bash
# Cycles per frame of the frame kernel's steady loops (module/fastloop/FrameKernel.S),
# the plain one and the pipelined one, as llvm-mca models them for AMD Zen 3
# and Intel Skylake, for the x86-64 and the i686 form of the code: the loop
# body with its rarely taken branches left out. llvm-mca sees no dependence
# through memory, so the plain loop's figure is a bound it does not reach.
#
#   bench/kernel-mca.sh        prints "figure<TAB>mca_<cpu>_<loop>-<form><TAB>cycles"
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../module/fastloop/FrameKernel.S
mca=$(command -v llvm-mca-14 || command -v llvm-mca || true)
if [ -z "$mca" ]; then
  echo "llvm-mca not found (Debian package llvm-14)" >&2
  exit 0
fi
work=${KEEP:-$(mktemp -d)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

mc=$(command -v llvm-mc-14 || command -v llvm-mc || true)

# A loop body, one instruction per line, without labels and branches: the
# macro $2 invoked as "$2 $4" (FRAMES 1, the plain loop in its steady form;
# STAGES 0, 1, the pipelined loop unguarded in its steady form), its macros
# expanded by llvm-mc for target $3.
body() {  # preprocessor, macro, triple, arguments -> loop body on stdout
  {
    "$1" -E -P -x assembler-with-cpp -I "$here/../module/fastloop" "$src" |
      awk '$1 == ".macro" { inside = 1 } inside { print } /^\.endm/ { inside = 0 }'
    echo "$2 $4"
  } | "$mc" -triple="$3" |
    awk '
      { sub(/#.*/, "") }
      /^[[:space:]]*(\.L[^[:space:]]*|[0-9]+):/ { next }
      /^[[:space:]]*\./ { next }
      /^[[:space:]]*j[a-z]+[[:space:]]/ { next }
      /xorl[[:space:]]+%(r9d|ebx),[[:space:]]*%(r9d|ebx)/ { next }
      NF { print }'
}

forms=()
for loop in FRAMES STAGES; do
  tag=plain
  [ "$loop" = STAGES ] && tag=pipelined
  args=1
  [ "$loop" = STAGES ] && args="0, 1"
  body gcc "$loop" x86_64-linux-gnu "$args" >"$work/$tag-x86-64.s"
  forms+=("$tag-x86-64")
  if command -v i686-w64-mingw32-gcc >/dev/null; then
    body i686-w64-mingw32-gcc "$loop" i686-linux-gnu "$args" >"$work/$tag-i686.s"
    forms+=("$tag-i686")
  fi
done
for cpu in znver3 skylake; do
  for form in "${forms[@]}"; do
    triple=x86_64-linux-gnu
    [ "${form##*-}" = i686 ] && triple=i686-linux-gnu
    "$mca" -mtriple="$triple" -mcpu="$cpu" -iterations=1000 "$work/$form.s" >"$work/$cpu-$form.txt" 2>&1
    awk -v name="mca_${cpu}_${form}" '
      /^Iterations:/ { n = $2 } /^Total Cycles:/ { c = $3 }
      END { if (n > 0) printf "figure\t%s\t%.1f\n", name, c / n }' "$work/$cpu-$form.txt"
  done
done
