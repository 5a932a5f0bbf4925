#!/usr/bin/env bash
# Command-line behaviour of horalux-sim: the receiver list, exit status 2 for
# bad command lines, a Garmin receiver on a pseudo-terminal that answers a
# command and stops on SIGTERM with its link removed, and a generic NMEA
# receiver on a loopback TCP port.
# Usage: horalux_sim_test.sh PATH_TO_HORALUX_SIM
set -u
sim=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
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

# The NMEA checksum of a sentence body (the text between "$" and "*").
nmea_sum() {
    local body=$1 sum=0 i c
    for ((i = 0; i < ${#body}; i++)); do
        printf -v c '%d' "'${body:i:1}"
        sum=$((sum ^ c))
    done
    printf '%02X' "$sum"
}

# Waits until the output file holds a line matching $1 (at most 5 s).
wait_for() {
    for _ in $(seq 1 100); do
        grep -q "$1" "$work/out" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

"$sim" --list >"$work/out" 2>"$work/err"
check "--list exits 0" test $? -eq 0
check "--list names the u-blox receiver" grep -q '^u-blox' "$work/out"
check "--list names the Garmin receiver" grep -q '^Garmin	SIMULATED ' "$work/out"
check "--list names the CMC receiver" grep -q '^superstar2	SIMULATED CMC Superstar II' "$work/out"
"$sim" --help >"$work/out" 2>&1
check "--help exits 0" test $? -eq 0
check "--help says no 1PPS reaches the program" grep -q '1PPS does not reach the program' "$work/out"

bad_lines=(
    "--receiver Garmin"
    "--receiver Garmin --pty $work/a --tcp 5000"
    "--receiver NoSuchReceiver --pty $work/a"
    "--receiver Garmin --format binary --pty $work/a"
    "--receiver Garmin --rate fast --pty $work/a"
    "--receiver Garmin --pty $work/a --event 5:meteor"
    "--receiver Garmin --pty $work/a --drop 2"
    "--receiver superstar2 --format nmea --pty $work/a"
    "--receiver Garmin --pty"
    "--frobnicate"
)
for line in "${bad_lines[@]}"; do
    # shellcheck disable=SC2086
    "$sim" $line >"$work/out" 2>"$work/err"
    status=$?
    check "exit 2 for: $line" test "$status" -eq 2
    check "a message on stderr for: $line" test -s "$work/err"
done
check "no link is left by a refused command line" test ! -e "$work/a"

# A Garmin receiver on a pseudo-terminal.
link="$work/gps0"
"$sim" --receiver Garmin --rate 4800 --pty "$link" --event 3:antenna-fault >"$work/out" 2>"$work/err" &
pid=$!
check "the link is reported" wait_for '^link: '
device=$(sed -n 's/^device: //p' "$work/out")
check "the device path is reported" test -c "$device"
check "the link points at the device" test "$(readlink "$link")" = "$device"
stty -F "$link" 4800 raw -echo 2>/dev/null
exec 3<>"$link"
body='PGRMO,GPGGA,1'
printf '$%s*%s\r\n' "$body" "$(nmea_sum "$body")" >&3
reply=$(timeout 3 grep -a -m1 -o '\$PGRMO,GPGGA,1\*' <&3)
check "the receiver echoes the output command" test "$reply" = '$PGRMO,GPGGA,1*'
periodic=$(timeout 3 grep -a -m1 -o '^\$GPRMC,' <&3)
check "the receiver sends its sentences" test "$periodic" = '$GPRMC,'
exec 3>&-
check "the command is printed" wait_for '^command: \$PGRMO,GPGGA,1$'
kill -TERM "$pid"
wait "$pid"
status=$?
pid=
check "SIGTERM stops it with status 0" test "$status" -eq 0
check "the link is removed" test ! -e "$link" -a ! -L "$link"

# A generic NMEA receiver on a loopback TCP port.
"$sim" --receiver NMEA --rate 4800 --tcp 0 >"$work/out" 2>"$work/err" &
pid=$!
check "the TCP port is reported" wait_for '^listening: 127\.0\.0\.1:[0-9]*$'
port=$(sed -n 's/^listening: 127\.0\.0\.1://p' "$work/out")
if [ -n "$port" ] && exec 4<>"/dev/tcp/127.0.0.1/$port"; then
    zda=$(timeout 3 grep -a -m1 -o '^\$GPZDA,' <&4)
    check "a TCP client reads the sentences" test "$zda" = '$GPZDA,'
    exec 4>&-
else
    check "a TCP client connects" false
fi
kill -INT "$pid"
wait "$pid"
status=$?
pid=
check "SIGINT stops it with status 0" test "$status" -eq 0

echo "$passes passed, $failures failed"
test "$failures" -eq 0
