#!/usr/bin/env bash
# Cycles per frame of the frame kernel's steady loops (module/fastloop/FrameKernel.S),
# the plain one and the pipelined one, and of the scalar kernel's loops, SSE2 and FMA
# (module/fastloop/ScalarKernel.cpp, compiled here as the build compiles it), a frame
# at a time and two at a time (pipelined calls), as
# llvm-mca models them for AMD Zen 3 and Intel Skylake, for the x86-64 and the
# i686 form of the code: the loop body with its rarely taken branches left out.
# llvm-mca sees no dependence through memory, so the plain loop's figure is a
# bound it does not reach.
#
#   bench/kernel-mca.sh        prints "figure<TAB>mca_<cpu>_<loop>-<form><TAB>cycles",
#                              <loop> plain, pipelined, scalar-steady, scalar-points,
#                              fused-steady or fused-points, and the scalar ones two
#                              frames at a time, scalar-two-steady .. fused-two-points,
#                              each figure per frame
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
# The scalar kernel's loop from the object compiled by $1, in the function $3
# (renderFrames: the SSE2 form, renderFusedFrames: the FMA form) for reads $4
# (1 steady, 0 read points), frames $5 at a time (1 for calls that are not
# pipelined, 2 for those that are: then the widest loop is the one of two
# frames, the frames after it one at a time in a smaller one) and the
# low-pass's output cut by AND as the tone has it: the instructions from the
# target of the function's widest backward branch to that branch, branches left out.
scalar_body() {  # compiler, objdump, function, steady, frames -> loop body on stdout
  local root=$here/..
  "$1" -c -O2 -std=c++20 -frounding-math -ffp-contract=off -fno-fast-math -I "$root/module" \
    -I "$root/module/fastloop" -I "$root/x87" -I "$root/se_sdk" -I "$root/vocabulary" \
    "$root/module/fastloop/ScalarKernel.cpp" -o "$work/scalar.o"
  "$2" -d --no-show-raw-insn "$work/scalar.o" |
    awk -v want="$3ILb$4ELb$(($5 - 1))ELb1EE" -v frames="$5" '
      function hex(s,   v, i) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
      /^[0-9a-f]+ <.*>:$/ { inside = index($0, want) > 0; next }
      inside && /^ *[0-9a-f]+:\t/ {
        split($0, part, "\t"); gsub(/[ :]/, "", part[1]); addr = hex(part[1]); text = part[2]
        sub(/#.*/, "", text); sub(/<.*>/, "", text)
        n++; at[n] = addr; line[n] = text
        if (text ~ /^j[a-z]+ +[0-9a-f]+ *$/) {
          split(text, j, / +/); target = hex(j[2]); jumpedTo[target] = 1
          if (target < addr && addr - target > span) { span = addr - target; from = target; to = addr }
          if (target < addr && (first == "" || target < first || (target == first && addr > firstTo))) { first = target; firstTo = addr }
        }
      }
      END {
        if (frames == 2) {
          # The two-frame loop comes first, the loop with the lowest head; the
          # one-frame loop is laid out inside it. The two frames are the
          # shortest way from the head to its back edge that goes only forward
          # (the frames go on where stops() holds false, and every way out or
          # into the other loop is longer or turns back).
          from = first; to = firstTo; last = 0
          for (i = 1; i <= n; i++) { index_of[at[i]] = i; dist[i] = -1 }
          for (i = 1; i <= n; i++) if (at[i] == from) { dist[i] = 0; head = i }
          for (i = head; i <= n && at[i] <= to; i++) {
            if (dist[i] < 0) continue
            if (at[i] == to) { last = i; break }
            jump = line[i] ~ /^j[a-z]+ +[0-9a-f]+ *$/
            if (line[i] !~ /^(jmp|ret)/ && (dist[i + 1] < 0 || dist[i] + 1 < dist[i + 1])) { dist[i + 1] = dist[i] + 1; via[i + 1] = i }
            if (jump) {
              split(line[i], j, / +/); t = hex(j[2])
              if (t > at[i] && t <= to && (t in index_of)) {
                k = index_of[t]
                if (dist[k] < 0 || dist[i] + 1 < dist[k]) { dist[k] = dist[i] + 1; via[k] = i }
              }
            }
          }
          if (last == 0) exit 1
          for (i = last; i != head; i = via[i]) keep[i] = 1
          keep[head] = 1
          for (i = 1; i <= n; i++) if ((i in keep) && line[i] !~ /^j[a-z]+ / && line[i] !~ /^nop/) print line[i]
          exit
        }
        # A block that ends in ret is the way out, laid out inside the loop: not part of it.
        for (i = 1; i <= n; i++) {
          if (i == 1 || (at[i] in jumpedTo) || line[i - 1] ~ /^j[a-z]+ /) start = i
          block[i] = start
          if (line[i] ~ /^ret/) out[start] = 1
        }
        for (i = 1; i <= n; i++)
          if (at[i] >= from && at[i] <= to && !(block[i] in out) && line[i] !~ /^j[a-z]+ / && line[i] !~ /^nop/) print line[i]
      }'
}

for function in renderFrames renderFusedFrames; do
  for frames in 1 2; do
    for steady in 1 0; do
      tag=scalar
      [ "$function" = renderFusedFrames ] && tag=fused
      [ "$frames" = 2 ] && tag=$tag-two
      tag=$tag-points
      [ "$steady" = 1 ] && tag=${tag%-points}-steady
      scalar_body g++ objdump "$function" "$steady" "$frames" >"$work/$tag-x86-64.s"
      forms+=("$tag-x86-64")
      if command -v i686-w64-mingw32-g++-posix >/dev/null; then
        scalar_body i686-w64-mingw32-g++-posix i686-w64-mingw32-objdump "$function" "$steady" "$frames" >"$work/$tag-i686.s"
        forms+=("$tag-i686")
      fi
    done
  done
done

for cpu in znver3 skylake; do
  for form in "${forms[@]}"; do
    triple=x86_64-linux-gnu
    [ "${form##*-}" = i686 ] && triple=i686-linux-gnu
    frames=1
    [[ $form == *-two-* ]] && frames=2
    "$mca" -mtriple="$triple" -mcpu="$cpu" -iterations=1000 "$work/$form.s" >"$work/$cpu-$form.txt" 2>&1
    awk -v name="mca_${cpu}_${form}" -v frames="$frames" '
      /^Iterations:/ { n = $2 } /^Total Cycles:/ { c = $3 }
      END { if (n > 0) printf "figure\t%s\t%.1f\n", name, c / n / frames }' "$work/$cpu-$form.txt"
  done
done
