#!/usr/bin/env bash
# Instructions per frame of the voice, counted by callgrind inside the module's
# process entry only: one instance renders N and then 2N frames of the sustained
# tone, or of the vibrato, and the difference of the two counts over N leaves out
# everything that happens once (first calls, the tone settling).
#
#   bench/count-instructions.sh TIMING_PROGRAM MODULE [BLOCK...]
# prints one line per workload and block size:
#   figure<TAB>instructions_<tone|vibrato>_<block><TAB><per frame>
set -euo pipefail

timing=$1
module=$2
shift 2
blocks=("${@:-64}")
frames=45056  # a multiple of every block size used (11 x 4096)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {  # block frames [--vibrato] -> instructions inside the process entry
  local out="$work/callgrind.$1.$2${3:-}"
  valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
    '--toggle-collect=se::processEntry*' "$timing" "$module" --count "$1" "$2" ${3:+"$3"} >/dev/null 2>&1
  awk '$1 == "summary:" { print $2 }' "$out"
}

for workload in tone vibrato; do
  flag=
  [ "$workload" = vibrato ] && flag=--vibrato
  for block in "${blocks[@]}"; do
    once=$(count "$block" "$frames" $flag)
    twice=$(count "$block" $((2 * frames)) $flag)
    awk -v a="$once" -v b="$twice" -v n="$frames" -v name="${workload}_$block" \
      'BEGIN { printf "figure\tinstructions_%s\t%.1f\n", name, (b - a) / n }'
  done
done
