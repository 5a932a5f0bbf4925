#!/usr/bin/env bash
# Command-line behaviour of horalux-decode: options, exit codes, the records
# on standard output and the errors on standard error.
# Usage: horalux_decode_test.sh PATH_TO_HORALUX_DECODE CAPTURE_DIR
set -u
if [ $# -ne 2 ]; then
    echo "usage: $0 PATH_TO_HORALUX_DECODE CAPTURE_DIR" >&2
    exit 2
fi
decode=$1
corpus=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

check() {  # check NAME CONDITION...
    local name=$1
    shift
    if "$@"; then
        passes=$((passes + 1))
    else
        echo "FAIL: $name"
        failures=$((failures + 1))
    fi
}

run() {  # run ARGS...: sets $status, $work/out, $work/err
    "$decode" "$@" >"$work/out" 2>"$work/err"
    status=$?
}

# Three Motorola "@@Bo" frames (UTC offset 18 s; checksum '?') after a header.
printf '# Date: 2020-04-10\n' >"$work/bo.log"
for _ in 1 2 3; do printf '@@Bo\x12?\r\n' >>"$work/bo.log"; done

run "$work/bo.log"
check "a readable capture exits 0" test "$status" -eq 0
check "the last line is the summary" grep -q '"class":"SUMMARY"' <(tail -n 1 "$work/out")
check "the mode is detected" grep -q '"mode":2,"modeDetected":true' "$work/out"
check "the frames are counted" grep -q '"framed":3,"decoded":3' "$work/out"
check "nothing on standard error" test ! -s "$work/err"

run --mode "Generic NMEA" "$work/bo.log"
check "a mode by its text" grep -q '"mode":6,"modeDetected":false' "$work/out"
run --mode 2 --summary-only "$work/bo.log"
check "a mode by its number" grep -q '"mode":2,"modeDetected":false' "$work/out"
check "--summary-only prints one line" test "$(wc -l <"$work/out")" -eq 1
run --mode 11 "$work/bo.log"
check "mode 11 (Search) detects" grep -q '"modeDetected":true' "$work/out"

run "$work/missing.log"
check "a missing file exits 1" test "$status" -eq 1
check "the error names the file" grep -q "missing.log" "$work/err"
check "no records for a missing file" test ! -s "$work/out"
run "$work"
check "a directory exits 1" test "$status" -eq 1

run --mode 12 "$work/bo.log"
check "an unknown mode number exits 2" test "$status" -eq 2
run --mode "Motorola Binary " "$work/bo.log"
check "a mode text with a trailing blank exits 2" test "$status" -eq 2
run --date 2020-4-10 "$work/bo.log"
check "a malformed date exits 2" test "$status" -eq 2
run
check "no file exits 2" test "$status" -eq 2
run "$work/bo.log" "$work/bo.log"
check "two files exit 2" test "$status" -eq 2

# The 8-channel receiver of this capture reports 2000-08-25 for 2020-04-10
# (GPS week roll-over): the header's date moves it forward, and --date
# stands in for the header.
capture=$corpus/oncore/oncore-binary.log
check "the Motorola capture is there ($capture)" test -f "$capture"
if [ -f "$capture" ]; then
    run "$capture"
    check "one record per second" test "$(grep -c '"class":"SECOND"' "$work/out")" -eq 12
    check "the date follows the header" grep -q '"time":"2020-04-10T04:50:00' <(head -n 1 "$work/out")
    run --date 2041-01-01 "$capture"
    check "--date moves it further" grep -q '"time":"2039-11-25T04:50:00' <(head -n 1 "$work/out")
    # The survey averages the 3-D fixes after the first second's lock test.
    run --summary-only "$capture"
    check "the survey averages 11 fixes" grep -q '"avgCount":11' "$work/out"
    check "the average is near the receiver" grep -q '"avgLat":57\.7128[0-9]*,"avgLon":12\.0225' "$work/out"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
