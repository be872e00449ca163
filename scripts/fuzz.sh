#!/usr/bin/env bash
# Builds the native fuzz targets (fuzz/, clang 14 with libFuzzer and the address and
# undefined-behaviour sanitizers) into $BUILD/fuzz and runs every target for SECONDS (default
# a short smoke run), all at once, each starting from its checked-in corpus fuzz/corpus/<target>/.
# Prints per target the runs, libFuzzer's coverage (cov: edges, ft: features), the inputs it
# kept and its findings; exits 1 when any target found something.
#
#   bash scripts/fuzz.sh [SECONDS]    fuzz every target that long
#   bash scripts/fuzz.sh --seed       write the seed corpus again from the encoders
#
# New inputs go to $BUILD/fuzz/work/<target>/, findings to $BUILD/fuzz/findings/<target>/.
# Beside them, the in-process mutation fuzzer of the server's request dispatch runs under
# Wine (the MinGW build and its prefix are made first) for as long, with the seed in
# ZEM_FUZZ_SEED (default 1); its output is $BUILD/fuzz/findings/zem_dispatch_fuzz.log.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"
seconds="${1:-15}"
# The sanitizers name the functions of a stack trace with llvm-symbolizer.
export PATH="/usr/lib/llvm-14/bin:$PATH"
out="$BUILD/fuzz"
targets=(fuzz_channel_wire fuzz_sockets_wire fuzz_lookups_wire fuzz_switch_wire fuzz_slot_wire
         fuzz_entry_layout fuzz_switch_model fuzz_status_report fuzz_capture_flows)

cmake -S "$ROOT/fuzz" -B "$out" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$out" -j"$(nproc)" >/dev/null

if [ "$seconds" = "--seed" ]; then
  "$out/bin/seed_corpus" "$ROOT/fuzz/corpus"
  echo "seed corpus written to fuzz/corpus/"
  exit 0
fi
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: fuzz.sh [SECONDS | --seed]" >&2; exit 2; }

pids=()
for t in "${targets[@]}"; do
  rm -rf "$out/findings/$t"
  mkdir -p "$out/work/$t" "$out/findings/$t"
  # The checked-in corpus is read, never written: what the run adds stays in work/.
  "$out/bin/$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t/" "$out/work/$t" "$ROOT/fuzz/corpus/$t" \
    >"$out/findings/$t.log" 2>&1 &
  pids+=($!)
done
# The server's dispatch, fuzzed in process under Wine with the heap's checks on (skipped with
# ZEM_FUZZ_DISPATCH=0: its fixed smoke run is a case of the test suite).
dispatch="${ZEM_FUZZ_DISPATCH:-1}"
status=0
if [ "$dispatch" != 0 ]; then
  bash "$ROOT/scripts/build.sh" >/dev/null
  bash "$ROOT/scripts/prefix.sh"
  . "$ROOT/scripts/wine-up.sh"
  dispatch_log="$out/findings/zem_dispatch_fuzz.log"
  wine "$BUILD/bin/zem_dispatch_fuzz.exe" --seed "${ZEM_FUZZ_SEED:-1}" --seconds "$seconds" \
    </dev/null >"$dispatch_log" 2>&1 &
  dispatch_pid=$!
  wait "$dispatch_pid" || status=1
fi
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
done

printf '%-20s %12s %7s %7s %7s  %s\n' target runs cov ft corpus findings
# The logs hold the inputs' bytes where a target prints them: read them as text (-a).
for t in "${targets[@]}"; do
  log="$out/findings/$t.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  last="$(grep -a -E '^#[0-9]+' "$log" | tail -1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  corp="$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")"
  found="$(find "$out/findings/$t" -type f | wc -l)"
  if [ "$found" -gt 0 ] || grep -a -q -E '==[0-9]+==ERROR|^SUMMARY: ' "$log"; then
    status=1
    found="$found: $(find "$out/findings/$t" -type f -printf '%f ' ; grep -a -m1 -E 'broken:|ERROR:|runtime error' "$log" || true)"
  fi
  printf '%-20s %12s %7s %7s %7s  %s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$found"
done
# The dispatch fuzzer counts requests; coverage and corpus are libFuzzer's only.
if [ "$dispatch" != 0 ]; then
  # A Windows program's lines end in CR LF.
  dispatch_text="$(tr -d '\r' <"$dispatch_log")"
  runs="$(sed -n 's/^runs=\([0-9]*\) .*/\1/p' <<<"$dispatch_text" | tail -1)"
  found="$(sed -n 's/^runs=[0-9]* findings=\([0-9]*\)$/\1/p' <<<"$dispatch_text" | tail -1)"
  if [ "${found:-x}" != 0 ]; then
    status=1
    found="${found:-?}: $(grep -a -m1 '^finding: ' <<<"$dispatch_text" || echo 'ended early, see its log')"
  fi
  printf '%-20s %12s %7s %7s %7s  %s\n' zem_dispatch_fuzz "${runs:-?}" - - - "$found"
fi
[ "$status" -eq 0 ] || echo "fuzz: findings above; logs in $out/findings/ (docs/fuzzing.md)" >&2
exit "$status"
