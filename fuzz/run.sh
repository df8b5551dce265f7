#!/usr/bin/env bash
# Runs each fuzz target of a build (configured with QUIBREL_FUZZ=ON) for a few seconds, over its
# corpus in fuzz/corpus/TARGET/, among them every input that once failed it, so that each is
# read again on every run. What the fuzzer finds new goes to a temporary directory, never into the
# tree. A target that fails names the input that failed it, kept in BUILD_DIR/fuzz-artifacts/,
# and shows its bytes; then the run fails, after every other target has had its turn.
#
# usage: fuzz/run.sh BUILD_DIR [SECONDS_EACH]
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-4}
corpora=$(cd "$(dirname "$0")" && pwd)/corpus
artifacts=$build/fuzz-artifacts
# In memory where it can be: the pads' target writes a sysfs tree for every input.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$artifacts" "$work/tmp"

started=$SECONDS
targets=0
failed=()
for corpus in "$corpora"/*/; do
    corpus=${corpus%/}
    name=$(basename "$corpus")
    program=$build/fuzz/$name
    targets=$((targets + 1))
    if [[ ! -x $program ]]; then
        echo "fuzz: $name: no such target in $build" >&2
        failed+=("$name")
        continue
    fi
    rm -f "$artifacts/$name"-*
    mkdir -p "$work/$name"
    log=$work/$name.log
    # New inputs go to the first directory named; the corpus files are only read.
    status=0
    began=$SECONDS
    TMPDIR=$work/tmp \
        ASAN_OPTIONS=detect_leaks=1 \
        UBSAN_OPTIONS=print_stacktrace=1 \
        "$program" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$name-" "$work/$name" "$corpus" >"$log" 2>&1 ||
        status=$?
    took=$((SECONDS - began))
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    inputs=$(find "$corpus" -type f | wc -l)
    if [[ $status -eq 0 ]]; then
        echo "fuzz: $name: ${executions:-?} executions in $took s over $inputs corpus files, passed"
        continue
    fi
    failed+=("$name")
    echo "fuzz: $name: FAILED (status $status) after ${executions:-?} executions in $took s; its output:"
    grep -v -E '^#[0-9]+\s+(NEW|REDUCE|pulse|INITED)' "$log" | tail -n 60
    found=0
    for input in "$artifacts/$name"-*; do
        [[ -f $input ]] || continue
        found=1
        echo "fuzz: $name: the input that failed it: $input ($(stat -c %s "$input") bytes):"
        od -A x -t x1z -v "$input" | head -n 64
        echo "fuzz: re-run it with: $program $input"
    done
    [[ $found -eq 1 ]] || echo "fuzz: $name: it left no input behind"
done

elapsed=$((SECONDS - started))
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz: ${#failed[@]} of $targets targets FAILED in $elapsed s: ${failed[*]}"
    exit 1
fi
echo "fuzz: all $targets targets held in $elapsed s"
