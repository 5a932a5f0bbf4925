#!/usr/bin/env bash
# Decoding throughput: horalux-decode --summary-only against gpsd's gpsdecode
# on the same bytes, in one run, for four capture families:
#   oncore  the bodies of every Motorola Oncore capture
#   nmea    the largest NMEA capture (a u-blox ZED-F9P: GGA, RMC, ZDA, GSA,
#           GSV of four systems)
#   ubx     the largest UBX capture (a u-blox 8 with GLONASS: NAV-PVT,
#           NAV-SAT, RXM-SFRBX and more)
#   cmc     the bodies of every CMC capture (a Superstar II: timing status,
#           satellites, measurements and navigation data each second);
#           gpsdecode decodes them with its Superstar II driver
#
# For each family a capture of at least MIN_MB megabytes (default 50) is
# built by concatenating the capture bodies (their '#' header lines
# stripped) until it is large enough; both programs decode it (best of
# three runs each, timed in CPU seconds, user plus system, so that other
# work on the machine does not skew the ratio). Printed per family: MB/s
# for both, the ratio, and the peak memory growth of horalux-decode
# (maximum resident set size on the big capture minus that on one copy).
# Targets: at least 5 times gpsdecode's throughput and less than 5 MB of
# memory growth.
#
# usage: bench/decode_bench.sh [HORALUX_DECODE_BINARY]
#   Without a binary, horalux-decode is built (Release) in build/bench.
# Environment: HORALUX_CORPUS_DIR (default <repo>/testdata/captures),
#   MIN_MB (default 50), RUNS (default 3), JOBS (build jobs, default nproc),
#   FAMILIES (default "oncore nmea ubx cmc").
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
corpus=${HORALUX_CORPUS_DIR:-$repo/testdata/captures}
min_mb=${MIN_MB:-50}
runs=${RUNS:-3}
families=${FAMILIES:-oncore nmea ubx cmc}

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
need_package() {
    if ! dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; then
        echo "Installing $1"
        $sudo apt-get update
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "$1"
    fi
}
need_package gpsd-clients  # gpsdecode
need_package time          # /usr/bin/time, for the resident set size

decoder=${1:-}
if [ -z "$decoder" ]; then
    # GCC 12 at -O3 warns of an impossible overlap inside std::string
    # (-Wrestrict, a known false positive): not an error here.
    cmake -S "$repo" -B "$repo/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS=-Wno-error=restrict -DHORALUX_TESTS=OFF >/dev/null
    cmake --build "$repo/build/bench" --target horalux-decode -j "${JOBS:-$(nproc)}" >/dev/null
    decoder=$repo/build/bench/apps/horalux-decode
fi
[ -x "$decoder" ] || { echo "no horalux-decode at $decoder" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The capture files of a family.
family_logs() {
    case $1 in
        oncore) compgen -G "$corpus/oncore/*.log" || true ;;
        nmea) echo "$corpus/nmea/ublox-zed-f9p-nmea.log" ;;
        ubx) echo "$corpus/ubx/ublox-glo.log" ;;
        cmc) compgen -G "$corpus/cmc/*.log" || true ;;
    esac
}

# Appends the receiver bytes of a capture (everything after its leading
# '#' lines) to $2.
append_body() {
    local log=$1 out=$2 header=0 line
    while IFS= read -r line; do
        [[ $line == \#* ]] || break
        header=$((header + ${#line} + 1))
    done <"$log" 2>/dev/null
    tail -c +$((header + 1)) "$log" >>"$out"
}

# Prints "cpu_seconds max_rss_kb" of the best (fastest) of $runs runs of
# "$@" with $input on standard input.
best_run() {
    local input=$1
    shift
    local best="" best_rss=0
    for _ in $(seq "$runs"); do
        /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" <"$input" >/dev/null
        read -r user system rss <"$work/time"
        seconds=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
        if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$seconds
        fi
        [ "$rss" -gt "$best_rss" ] && best_rss=$rss
    done
    echo "$best $best_rss"
}

min_bytes=$((min_mb * 1000000))
status=0
for family in $families; do
    mapfile -t logs < <(family_logs "$family")
    if [ ${#logs[@]} -eq 0 ] || [ ! -f "${logs[0]}" ]; then
        echo "== $family: no captures in $corpus: FAILED" >&2
        status=1
        continue
    fi
    rm -f "$work/piece" "$work/big.log"
    for log in "${logs[@]}"; do
        append_body "$log" "$work/piece"
    done
    cp "$work/piece" "$work/small.log"
    cp "$work/piece" "$work/big.log"
    while [ "$(stat -c %s "$work/big.log")" -lt "$min_bytes" ]; do
        cat "$work/big.log" "$work/big.log" >"$work/double"
        mv "$work/double" "$work/big.log"
    done
    bytes=$(stat -c %s "$work/big.log")

    read -r ours_s ours_rss < <(best_run /dev/null "$decoder" --summary-only "$work/big.log")
    read -r _ small_rss < <(best_run /dev/null "$decoder" --summary-only "$work/small.log")
    read -r theirs_s _ < <(best_run "$work/big.log" gpsdecode)

    echo "== $family"
    echo "capture: $bytes bytes ($(stat -c %s "$work/piece") bytes of $(basename -a "${logs[@]}" | tr '\n' ' ')repeated)"
    echo "horalux-decode summary: $("$decoder" --summary-only "$work/big.log")"
    awk -v bytes="$bytes" -v ours="$ours_s" -v theirs="$theirs_s" \
        -v big="$ours_rss" -v small="$small_rss" 'BEGIN {
        mb = bytes / 1e6
        if (ours <= 0) ours = 0.01     # /usr/bin/time resolution
        if (theirs <= 0) theirs = 0.01
        ours_rate = mb / ours
        theirs_rate = mb / theirs
        ratio = ours_rate / theirs_rate
        growth = (big - small) / 1024
        printf "horalux-decode: %.2f s CPU, %.1f MB/s\n", ours, ours_rate
        printf "gpsdecode:      %.2f s CPU, %.1f MB/s\n", theirs, theirs_rate
        printf "ratio:          %.1fx (target at least 5x): %s\n", ratio, (ratio >= 5 ? "met" : "NOT met")
        printf "memory growth:  %.2f MB (max RSS %d kB on the big capture, %d kB on one copy; target under 5 MB): %s\n",
               growth, big, small, (growth < 5 ? "met" : "NOT met")
    }'
done
exit "$status"
