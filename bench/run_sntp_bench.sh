#!/usr/bin/env bash
# SNTP serving throughput: the horalux server against chronyd, on loopback,
# in one run (see bench/sntp_bench.cpp for what is measured).
#
# Builds sntp_bench (Release) in build/bench unless a binary is given, makes
# sure chrony is installed, and runs it. chronyd runs with -x (it never
# touches the clock), on an unprivileged port, with its own temporary
# configuration, and is stopped at the end. Target: at least chronyd's rate
# with no wrong replies.
#
# usage: bench/run_sntp_bench.sh [SNTP_BENCH_BINARY] [-- sntp_bench options]
# Environment: SECONDS_PER_SERVER (default 3), WINDOW (default 32), ROUNDS (default 3).
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if ! dpkg-query -W -f='${Status}' chrony 2>/dev/null | grep -q 'install ok installed'; then
    echo "Installing chrony"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends chrony
fi

bench=${1:-}
[ "$bench" = "--" ] && bench=""
if [ -z "$bench" ]; then
    # Warnings are the tests' business; a Release build must not stop on them.
    cmake -S "$repo" -B "$repo/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DHORALUX_TESTS=OFF -DHORALUX_WERROR=OFF >/dev/null
    cmake --build "$repo/build/bench" --target sntp_bench >/dev/null
    bench=$repo/build/bench/services/sntp_bench
else
    shift
fi
[ "${1:-}" = "--" ] && shift
[ -x "$bench" ] || { echo "no sntp_bench at $bench" >&2; exit 1; }

exec "$bench" --seconds "${SECONDS_PER_SERVER:-3}" --window "${WINDOW:-32}" --rounds "${ROUNDS:-3}" "$@"
