#!/usr/bin/env bash
# Runs every measurement of the voice and prints one table: ns per frame (native,
# Google Benchmark) against the loop's own chain and a peer model, instructions
# per frame (callgrind), the DLL under wine against the native build with the
# same timer, instances per core in real time, and memory per instance.
#
#   bench/bench.sh NATIVE_BIN_DIR [WIN32_BIN_DIR]
set -euo pipefail

native=$1
win32=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
logs=$native/../bench-logs
mkdir -p "$logs"

declare -A fig
collect() {  # prefix < lines; keeps "figure<TAB>name<TAB>value..." as fig[prefix name]
  local prefix=$1 tag name value
  while IFS=$'\t' read -r tag name value; do
    [ "$tag" = figure ] && fig["$prefix$name"]=$value
  done
}

say() { printf '%s\n' "$*" >&2; }

module=$native/libwindbore.so
say "Google Benchmark: voice, chain, peer ..."
"$native/windbore-bench" "--module=$module" >"$logs/windbore-bench.txt"
collect "" <"$logs/windbore-bench.txt"

say "Same timer, native ..."
"$native/windbore-voice-timing" "$module" >"$logs/timing-native.txt"
collect native_ <"$logs/timing-native.txt"

have_wine=0
if [ -n "$win32" ] && [ -x "$(command -v wine)" ] && [ -f "$win32/windbore-voice-timing.exe" ]; then
  say "Same timer, the DLL under wine ..."
  WINEDEBUG=-all wine "$win32/windbore-voice-timing.exe" "$win32/windbore.dll" | tr -d '\r' >"$logs/timing-wine.txt"
  collect wine_ <"$logs/timing-wine.txt"
  have_wine=1
fi

say "callgrind: instructions per frame ..."
"$here/count-instructions.sh" "$native/windbore-voice-timing" "$module" 64 512 >"$logs/instructions.txt"
collect "" <"$logs/instructions.txt"

"$native/windbore-instance-memory" "$module" >"$logs/memory.txt"
collect "" <"$logs/memory.txt"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

chain=${fig[chain]}
peer=${fig[peer]}
echo
echo "Windbore voice at 44100 Hz, sustained tone (Air In 0.08, Modulation 1 0.00025, Modulation 2 0.00012,"
echo "LP Cutoff 0.3, default settings): rms ${fig[native_tone_rms]}, pitch ${fig[native_tone_pitch_hz]} Hz"
echo
printf '%-44s %10s %12s %11s\n' "native x86-64, best of 9" "ns/frame" "voice/chain" "voice/peer"
for config in 64x1 512x1 64x16 512x16; do
  block=${config%x*}
  count=${config#*x}
  ns=${fig[voice_$config]}
  label="voice, $block-frame blocks, $count instance"
  [ "$count" = 1 ] || label="${label}s in turn"
  printf '%-44s %10.2f %12s %11s\n' "$label" "$ns" "$(ratio "$ns" "$chain")" "$(ratio "$ns" "$peer")"
done
printf '%-44s %10.2f\n' "chain alone (low-pass recurrence, x87, RZ)" "$chain"
printf '%-44s %10.2f\n' "peer: STK Flute::tick" "$peer"
echo
printf '%-44s %10s %10s\n' "instructions per frame (callgrind)" "64" "512"
printf '%-44s %10s %10s\n' "inside processEntry, one instance" "${fig[instructions_64]}" "${fig[instructions_512]}"
echo
if [ $have_wine = 1 ]; then
  printf '%-44s %10s %10s %11s\n' "same timer, best of 7 (ns/frame)" "native" "DLL/wine" "wine/native"
  for config in 64x1 512x1 64x16 512x16; do
    printf '%-44s %10.2f %10.2f %11s\n' "voice, $config" "${fig[native_voice_$config]}" "${fig[wine_voice_$config]}" \
      "$(ratio "${fig[wine_voice_$config]}" "${fig[native_voice_$config]}")"
  done
  echo
fi
frame_ns=$(awk 'BEGIN { printf "%.1f", 1e9 / 44100 }')
printf 'real time at 44100 Hz, 64-frame blocks: one core runs %s instances (16 in turn) or %s (one alone)\n' \
  "$(awk -v f="$frame_ns" -v n="${fig[voice_64x16]}" 'BEGIN { printf "%d", f / n }')" \
  "$(awk -v f="$frame_ns" -v n="${fig[voice_64x1]}" 'BEGIN { printf "%d", f / n }')"
echo
printf '%-24s %12s %14s %10s\n' "memory per instance" "bytes" "two lines" "constant"
for rate in 44100 48000 96000; do
  read -r held lines constant <<<"$(tr '\t' ' ' <<<"${fig[memory_$rate]}")"
  printf '%-24s %12s %14s %10s\n' "$rate Hz" "$held" "$lines" "$constant"
done
echo
echo "full outputs: $logs"
