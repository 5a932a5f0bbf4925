#!/usr/bin/env bash
# Command-line behaviour of horaluxd: options, exit codes, profile selection,
# and a clean stop on SIGTERM and SIGINT that writes the settings back.
# Usage: horaluxd_test.sh PATH_TO_HORALUXD
set -u
daemon=$1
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

# Runs the daemon in the background with the given arguments, waits until it
# is up, sends signal $1 and records its exit status in $status.
run_and_stop() {
    local sig=$1
    shift
    "$daemon" "$@" >"$work/out" 2>"$work/err" &
    local pid=$!
    for _ in $(seq 1 100); do
        grep -q 'runs until stopped' "$work/out" 2>/dev/null && break
        sleep 0.05
    done
    kill -"$sig" "$pid"
    wait "$pid"
    status=$?
}

"$daemon" --version >"$work/out" 2>&1
check "--version exits 0" test $? -eq 0
check "--version prints the program and version" grep -qE '^horaluxd [0-9]+\.[0-9]+' "$work/out"

"$daemon" --help >"$work/out" 2>&1
check "--help exits 0" test $? -eq 0
check "--help names --config" grep -q -- '--config FILE' "$work/out"

"$daemon" --frobnicate >"$work/out" 2>"$work/err"
check "an unknown option exits 2" test $? -eq 2
check "an unknown option is named" grep -q -- "--frobnicate" "$work/err"

"$daemon" -inst:../escape >"$work/out" 2>"$work/err"
check "an instance name with / exits 2" test $? -eq 2
check "the bad instance name is explained" grep -q 'not a plain file name' "$work/err"

mkdir "$work/dir.ini"
"$daemon" --config "$work/dir.ini" >"$work/out" 2>"$work/err"
check "a profile that is a directory exits 1" test $? -eq 1
check "the unreadable profile is named" grep -q "dir.ini" "$work/err"

printf '[HoraView\nbroken\n' >"$work/bad.ini"
"$daemon" --config "$work/bad.ini" >"$work/out" 2>"$work/err"
check "a malformed profile exits 1" test $? -eq 1
check "a malformed profile is left as it was" grep -q '^broken$' "$work/bad.ini"

"$daemon" --config /proc/horalux-test.ini >"$work/out" 2>"$work/err"
check "an unwritable profile exits 1" test $? -eq 1

printf '[GPS Interface]\nHORA Mode=u-blox UBX\nPort=/dev/ttyUSB0\n' >"$work/a.ini"
run_and_stop TERM --config "$work/a.ini"
check "SIGTERM stops it with status 0" test "$status" -eq 0
check "it reports the stored interface mode" grep -q 'interface mode "u-blox UBX"' "$work/out"
check "it writes the view's settings back" grep -qi '^Satellite Sort Mode=4$' "$work/a.ini"
check "it keeps settings it does not own" grep -q '^Port=/dev/ttyUSB0$' "$work/a.ini"

export XDG_CONFIG_HOME="$work/xdg"
run_and_stop INT -inst:lab2
check "SIGINT stops it with status 0" test "$status" -eq 0
check "an instance has its own file" test -f "$work/xdg/horalux/Horalux_lab2.ini"
check "the default instance is untouched" test ! -e "$work/xdg/horalux/Horalux.ini"

run_and_stop TERM -dinst:lab2
check "deleting an instance then starts normally" test "$status" -eq 0
check "-dinst removes that instance's file" test ! -e "$work/xdg/horalux/Horalux_lab2.ini"
check "the default instance starts after the delete" test -f "$work/xdg/horalux/Horalux.ini"

run_and_stop TERM -dinst:never-existed
check "deleting a missing instance changes nothing and starts" test "$status" -eq 0

run_and_stop TERM --config "$work/a.ini" --port /dev/null --mode 2
check "a port that cannot be opened does not stop the daemon" test "$status" -eq 0
check "the failed port is reported with its reason" \
    grep -q 'ERROR: while opening GPS port /dev/null - ' "$work/err"
check "--mode overrides the stored mode for this run" grep -q 'interface mode "Motorola Binary"' "$work/out"
check "overrides are not written to the profile" grep -q '^HORA Mode=u-blox UBX$' "$work/a.ini"

run_and_stop TERM --config "$work/a.ini" --port none
check "--port none runs without a receiver" test "$status" -eq 0
check "without a port it says how to configure one" grep -q 'running without a receiver. To use one, set Port' "$work/out"

"$daemon" --config "$work/a.ini" --rate 4801 >"$work/out" 2>"$work/err"
check "a rate that no port offers exits 2" test $? -eq 2

# The time servers: with no receiver the PC clock is not known to be on GPS
# time, so SNTP replies say so (leap indicator 3, stratum 16).
ntp_port=$((20000 + RANDOM % 20000))
"$daemon" --config "$work/a.ini" --port none --clock-setter dry-run --ntp-server sntp \
    --ntp-port "$ntp_port" --ntp-bind 127.0.0.1 >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 100); do
    grep -q 'runs until stopped' "$work/out" 2>/dev/null && break
    sleep 0.05
done
check "the SNTP server reports its port" grep -q "time server SNTP Server (RFC 2030) on port $ntp_port" "$work/out"
reply=$(
    exec 3<>"/dev/udp/127.0.0.1/$ntp_port"
    printf '\x1b%047d' 0 | tr '0' '\000' >&3
    timeout 2 head -c 2 <&3 | od -An -tx1 | tr -d ' \n'
)
check "an SNTP client request is answered, marked not synchronised" test "$reply" = "dc10"
kill -TERM "$pid"
wait "$pid"
check "the daemon with a time server stops with status 0" test $? -eq 0
check "the time server choice for one run is not stored" grep -q -v 'NTP Server Active=2' "$work/a.ini"

"$daemon" --config "$work/a.ini" --ntp-server ntpv5 >"$work/out" 2>"$work/err"
check "an unknown time server protocol exits 2" test $? -eq 2
"$daemon" --config "$work/a.ini" --clock-setter shm:300 >"$work/out" 2>"$work/err"
check "an out-of-range SHM unit exits 2" test $? -eq 2

# The GPS data log of the profile's "GPS Log At Start", made in the folder
# --log-dir gives for this run, with a record every second of the simulated
# receiver, closed with its stamp at the stop.
mkdir -p "$work/gpslogs"
printf '[HoraView]\nGPS Log At Start=3\n' >"$work/g.ini"
"$daemon" --config "$work/g.ini" --port SIM --clock-setter dry-run --ntp-server off \
    --control-socket none --log-dir "$work/gpslogs" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 200); do
    test "$(grep -c '^\$PQVXA,' "$work/gpslogs/HoraluxLog.txt" 2>/dev/null)" -ge 3 && break
    sleep 0.05
done
kill -INT "$pid"
wait "$pid"
check "the daemon with a GPS log stops with status 0" test $? -eq 0
check "it names the GPS log it opened" grep -q "GPS data log $work/gpslogs/HoraluxLog.txt" "$work/out"
check "the log opens with its stamp" grep -qE '^\$PQVXM Opened Horalux Version 2\.7\.40 Log at ' \
    "$work/gpslogs/HoraluxLog.txt"
check "the log has position records" test "$(grep -c '^\$PQVXA,[0-9]{8},' -E "$work/gpslogs/HoraluxLog.txt")" -ge 3
check "the log ends with the closing stamp" \
    bash -c "tail -n 1 '$work/gpslogs/HoraluxLog.txt' | grep -q '^\\\$PQVXM Closed Horalux'"
check "the folder of one run is not stored" \
    bash -c "! grep -q 'GPS Log File Directory' '$work/g.ini'"
"$daemon" --config "$work/g.ini" --log-dir "$work/none" >"$work/out" 2>"$work/err"
check "a --log-dir that is no folder exits 1" test $? -eq 1

echo "$passes passed, $failures failed"
test "$failures" -eq 0
