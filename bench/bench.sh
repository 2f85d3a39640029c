#!/usr/bin/env bash
# Runs every measurement of the voice and prints one table: the steady tone and
# the vibrato in blocks of 1 to 4096 frames with the same timer natively and for
# the DLL under wine, against both forms of the chain timed in the same process;
# Google Benchmark's figures against the chain and a peer model; llvm-mca's
# cycles per frame of the frame kernel; instructions per frame (callgrind);
# instances per core in real time; the performer's streams; memory per instance; the
# spread of the voice's speed over many processes, each in its own address layout.
#
#   bench/bench.sh NATIVE_BUILD_DIR [WIN32_BUILD_DIR]   (each with bin/ and bench/)
set -euo pipefail

native=$1
win32=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
logs=$native/bench-logs
mkdir -p "$logs"

declare -A fig
collect() {  # prefix < lines; keeps "figure<TAB>name<TAB>value..." as fig[prefix name]
  local prefix=$1 tag name value
  while IFS=$'\t' read -r tag name value; do
    [ "$tag" = figure ] && fig["$prefix$name"]=$value
  done
}

say() { printf '%s\n' "$*" >&2; }

module=$native/bin/libwindbore.so
say "Google Benchmark: voice, chain, peer ..."
"$native/bench/windbore-bench" "--module=$module" >"$logs/windbore-bench.txt"
collect "" <"$logs/windbore-bench.txt"

say "Same timer, native ..."
"$native/bench/windbore-voice-timing" "$module" >"$logs/timing-native.txt"
collect native_ <"$logs/timing-native.txt"

if [ -n "$win32" ] && [ -x "$(command -v wine)" ] && [ -f "$win32/bench/windbore-voice-timing.exe" ]; then
  say "Same timer, the DLL under wine ..."
  WINEDEBUG=-all wine "$win32/bench/windbore-voice-timing.exe" "$win32/bin/windbore.dll" | tr -d '\r' >"$logs/timing-wine.txt"
  collect wine_ <"$logs/timing-wine.txt"
fi

# The spread over processes: each process times one workload and the chain in its
# own address layout. Natively the layout is randomised per process; under wine it
# is the same in every process, so each one moves its stack by another multiple of
# 16 bytes across a 4 KiB page. One line per process: the voice's ns/frame over chain1's.
spread() {  # native|wine COUNT WORKLOAD BLOCK -> "figure<TAB>spread_<build>_<workload>_<block><TAB>ratios..."
  local build=$1 count=$2 workload=$3 block=$4 i out
  local ratios=()
  for ((i = 0; i < count; i++)); do
    if [ "$build" = native ]; then
      out=$(taskset -c "$bench_core" "$native/bench/windbore-voice-timing" "$module" --workload "$workload" "$block")
    else
      out=$(WINEDEBUG=-all taskset -c "$bench_core" wine "$win32/bench/windbore-voice-timing.exe" "$win32/bin/windbore.dll" \
        --workload "$workload" "$block" --stack-shift $((i * 16 * 37 % 4096)) | tr -d '\r')
    fi
    ratios+=("$(awk -F'\t' '$2 == "chain1" { c = $3 } $2 ~ /^(tone|vibrato)_/ { v = $3 } END { printf "%.4f", v / c }' <<<"$out")")
  done
  printf 'figure\tspread_%s_%s_%s\t%s\n' "$build" "$workload" "$block" "${ratios[*]}"
}
# The core the spread runs on: WINDBORE_BENCH_CORE, else whatever this process may use.
bench_core=${WINDBORE_BENCH_CORE:-$(taskset -pc $$ | awk -F': ' '{ print $2 }')}
spread_rows=("tone 64 50" "tone 1 12" "tone 8 12" "vibrato 1 12" "vibrato 8 12" "vibrato 64 12")
say "Spread over processes (core $bench_core) ..."
: >"$logs/spread.txt"
for row in "${spread_rows[@]}"; do
  read -r workload block count <<<"$row"
  spread native "$count" "$workload" "$block" >>"$logs/spread.txt"
  if [ -n "${fig[wine_chain1]:-}" ]; then
    spread wine "$count" "$workload" "$block" >>"$logs/spread.txt"
  fi
done
collect "" <"$logs/spread.txt"

say "callgrind: instructions per frame ..."
"$here/count-instructions.sh" "$native/bench/windbore-voice-timing" "$module" 1 8 64 4096 >"$logs/instructions.txt"
collect "" <"$logs/instructions.txt"

say "llvm-mca: cycles per frame of the frame kernel ..."
"$here/kernel-mca.sh" >"$logs/mca.txt"
collect "" <"$logs/mca.txt"

say "The performer's streams ..."
"$native/bench/windbore-performer-timing" >"$logs/performer.txt"
collect "" <"$logs/performer.txt"

"$native/bench/windbore-instance-memory" "$module" >"$logs/memory.txt"
collect "" <"$logs/memory.txt"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
value() { printf '%s' "${fig[$1]:-0}"; }

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo
echo "CPU: $cpu, $(nproc) cores; best of repeated runs, whatever else the machine runs"
echo "Windbore voice at 44100 Hz, sustained tone (Air In 0.08, Modulation 1 0.00025, Modulation 2 0.00012,"
echo "LP Cutoff 0.3, default settings): rms ${fig[native_tone_rms]}, pitch ${fig[native_tone_pitch_hz]} Hz;"
echo "vibrato: both modulations x (1 + 0.003 sin 2 pi 5 t), a new delay in every frame"
echo
echo "Same timer in both builds, ns/frame; chain1 = the voice's low-pass tick alone (bench/LoopChain.h),"
echo "chain2 = the same recurrence with both narrowings through volatile floats, each timed in the same process"
printf '%-22s %8s %8s %7s %8s %8s %8s %8s\n' "" "native" "DLL" "DLL/nat" "nat/ch1" "nat/ch2" "DLL/ch1" "DLL/ch2"
rows=(tone_1 tone_8 tone_64 tone_4096 vibrato_1 vibrato_8 vibrato_64 vibrato_4096 tone_64x16)
for row in "${rows[@]}"; do
  n=$(value "native_$row")
  w=$(value "wine_$row")
  label="${row%_*}, block ${row##*_}"
  [ "$row" = tone_64x16 ] && label="tone, 64 x 16 in turn"
  printf '%-22s %8.2f %8.2f %7s %8s %8s %8s %8s\n' "$label" "$n" "$w" "$(ratio "$w" "$n")" \
    "$(ratio "$n" "$(value native_chain1)")" "$(ratio "$n" "$(value native_chain2)")" \
    "$(ratio "$w" "$(value wine_chain1)")" "$(ratio "$w" "$(value wine_chain2)")"
done
printf '%-22s %8.2f %8.2f\n' "chain1" "$(value native_chain1)" "$(value wine_chain1)"
printf '%-22s %8.2f %8.2f\n' "chain2" "$(value native_chain2)" "$(value wine_chain2)"
echo
echo "The kernel the voice picks (the SSE2 scalar one at precision 53 on an SSE2 CPU) against the x87"
echo "kernels alone (WINDBORE_X87_KERNEL), in the same run, ns/frame; pick/x87 and DLL pick/ch1 are ratios"
printf '%-22s %8s %8s %8s %8s %9s %9s %9s\n' "" "pick nat" "x87 nat" "pick DLL" "x87 DLL" "nat p/x87" "DLL p/x87" "DLL p/ch1"
for row in "${rows[@]}"; do
  pn=$(value "native_$row")
  xn=$(value "native_${row}_x87")
  pw=$(value "wine_$row")
  xw=$(value "wine_${row}_x87")
  label="${row%_*}, block ${row##*_}"
  [ "$row" = tone_64x16 ] && label="tone, 64 x 16 in turn"
  printf '%-22s %8.2f %8.2f %8.2f %8.2f %9s %9s %9s\n' "$label" "$pn" "$xn" "$pw" "$xw" \
    "$(ratio "$pn" "$xn")" "$(ratio "$pw" "$xw")" "$(ratio "$pw" "$(value wine_chain1)")"
done
echo
echo "Each frame kernel beside its plain definition, the tone's steady reads in calls of 4096 frames, ns/frame"
printf '%-34s %8s %8s\n' "" "native" "DLL"
for kernel in x87 x87_pipelined scalar scalar_fused definition; do
  printf '%-34s %8.2f %8.2f\n' "$kernel" "$(value "native_kernel_$kernel")" "$(value "wine_kernel_$kernel")"
done
echo
echo "The reference loop, which defines the frames, against the fast loop in the same run, ns/frame"
printf '%-22s %8s %8s %8s %8s %9s %9s\n' "" "ref nat" "fast nat" "ref DLL" "fast DLL" "nat ref/f" "DLL ref/f"
for row in tone_64 tone_4096 vibrato_64 vibrato_4096; do
  rn=$(value "native_reference_$row")
  fn=$(value "native_$row")
  rw=$(value "wine_reference_$row")
  fw=$(value "wine_$row")
  printf '%-22s %8.2f %8.2f %8.2f %8.2f %9s %9s\n' "${row%_*}, block ${row##*_}" "$rn" "$fn" "$rw" "$fw" \
    "$(ratio "$rn" "$fn")" "$(ratio "$rw" "$fw")"
done
echo
printf '%-44s %10s %12s %11s\n' "Google Benchmark, native, best of 9" "ns/frame" "voice/chain" "voice/peer"
for config in 64x1 512x1 64x16 512x16; do
  block=${config%x*}
  count=${config#*x}
  ns=${fig[voice_$config]}
  label="tone, $block-frame blocks, $count instance"
  [ "$count" = 1 ] || label="${label}s in turn"
  printf '%-44s %10.2f %12s %11s\n' "$label" "$ns" "$(ratio "$ns" "${fig[chain]}")" "$(ratio "$ns" "${fig[peer]}")"
done
printf '%-44s %10.2f\n' "chain1 alone" "${fig[chain]}"
printf '%-44s %10.2f\n' "peer: STK Flute::tick" "${fig[peer]}"
printf '%-44s %10s\n' "peer / tone (512-frame blocks)" "$(ratio "${fig[peer]}" "${fig[voice_512x1]}")"
echo
echo "Spread over processes, the voice's ns/frame over chain1's in the same process (natively each process has"
echo "its own randomised layout; under wine each moves its stack by another multiple of 16 bytes)"
printf '%-22s %9s %7s %8s %8s %9s %7s %8s %8s\n' "" "processes" "median" "slowest" "/median" "processes" "median" "slowest" "/median"
printf '%-22s %9s %7s %8s %8s %9s %7s %8s %8s\n' "" "native" "" "" "" "DLL" "" "" ""
summary() {  # ratios... -> "count median slowest slowest/median fastest"
  tr ' ' '\n' <<<"$*" | sort -g | awk '{ r[NR] = $1 } END {
    if (NR == 0) { print "0 - - - -"; exit }
    m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "%d %.2f %.2f %.2f %.2f\n", NR, m, r[NR], r[NR] / m, r[1] }'
}
spread_fastest=()
for row in "${spread_rows[@]}"; do
  read -r workload block count <<<"$row"
  read -r nn nm ns nr nf <<<"$(summary ${fig[spread_native_${workload}_$block]:-})"
  read -r wn wm ws wr wf <<<"$(summary ${fig[spread_wine_${workload}_$block]:-})"
  printf '%-22s %9s %7s %8s %8s %9s %7s %8s %8s\n' "$workload, block $block" "$nn" "$nm" "$ns" "$nr" "$wn" "$wm" "$ws" "$wr"
  spread_fastest+=("$workload $block: fastest native $nf, DLL $wf")
done
printf '  %s\n' "${spread_fastest[@]}"
echo

printf '%-44s %10s %10s\n' "llvm-mca cycles per frame, kernel loops" "x86-64" "i686"
for cpu in znver3 skylake; do
  for loop in plain pipelined scalar-steady scalar-points fused-steady fused-points \
    scalar-two-steady scalar-two-points fused-two-steady fused-two-points; do
    printf '%-44s %10s %10s\n' "$cpu, $loop loop" "${fig[mca_${cpu}_$loop-x86-64]:--}" "${fig[mca_${cpu}_$loop-i686]:--}"
  done
done
echo
printf '%-44s %8s %8s %8s %8s\n' "instructions per frame (callgrind), block" "1" "8" "64" "4096"
for workload in tone vibrato; do
  printf '%-44s %8s %8s %8s %8s\n' "$workload, inside processEntry, native" "${fig[instructions_${workload}_1]}" \
    "${fig[instructions_${workload}_8]}" "${fig[instructions_${workload}_64]}" "${fig[instructions_${workload}_4096]}"
done
echo
frame_ns=$(awk 'BEGIN { printf "%.1f", 1e9 / 44100 }')
printf 'real time at 44100 Hz, 64-frame blocks: one core runs %s instances (16 in turn) or %s (one alone)\n' \
  "$(awk -v f="$frame_ns" -v n="${fig[voice_64x16]}" 'BEGIN { printf "%d", f / n }')" \
  "$(awk -v f="$frame_ns" -v n="${fig[voice_64x1]}" 'BEGIN { printf "%d", f / n }')"
echo
printf '%-44s %10s\n' "performer, 64-frame blocks, ns/frame" "native"
printf '%-44s %10.2f\n' "a held note" "$(value performer_held)"
printf '%-44s %10.2f\n' "vibrato (retuned every 32 frames)" "$(value performer_vibrato)"
printf '%-44s %10.2f\n' "a note, bend and controller every 50 ms" "$(value performer_busy)"
echo
printf '%-24s %12s %14s %10s\n' "memory per instance" "bytes" "two lines" "constant"
for rate in 44100 48000 96000; do
  read -r held lines constant <<<"$(tr '\t' ' ' <<<"${fig[memory_$rate]}")"
  printf '%-24s %12s %14s %10s\n' "$rate Hz" "$held" "$lines" "$constant"
done
echo
echo "full outputs: $logs"
