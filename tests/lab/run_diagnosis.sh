#!/usr/bin/env bash
# run_diagnosis.sh SCENARIO TABLE BUILD_DIR
# Builds the lab for SCENARIO under a prefix of its own, runs `linksurvey --text --report
# --json FILE` in the client namespace as a user runs it, and checks:
#  - its exit status (status= in TABLE) and that its standard output is the specified run's
#    log (tests/lab/expected/<log=>.txt, when TABLE names one) followed by the report block;
#  - the JSON report's fields against TABLE (tests/lab/diag_expect.py says how it reads);
#  - its NAT behaviour against coturn's turnutils_natdiscovery, run from the same client
#    against each of the STUN server's two addresses.
# Exit 77 (reported as skipped) without root.
set -uo pipefail

scenario="$1" table="$2" build="$3"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lab="$here/../../lab/lab"

if ((EUID != 0)); then
    echo "skipped: the lab needs root (network namespaces)"
    exit 77
fi
for tool in ip nft /usr/sbin/miniupnpd /usr/bin/turnserver turnutils_natdiscovery python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup"; exit 1; }
done
[[ -x "$build/linksurvey" ]] || { echo "missing $build/linksurvey"; exit 1; }
[[ -f "$table" ]] || { echo "missing $table"; exit 1; }

table_value() {  # key -> its value in the table (key=value), empty when absent
    sed -n "s/^$1=//p" "$table" | head -n1
}
expected_status=$(table_value status)
log_name=$(table_value log)
[[ "$expected_status" =~ ^[0-9]+$ ]] || { echo "$table: no status=N"; exit 1; }

export LAB_PREFIX="lt-$scenario-" LAB_BUILD_DIR="$build"
# shellcheck source=../../lab/lib/common.sh
. "$here/../../lab/lib/common.sh"
work=$(mktemp -d)
cleanup() {
    "$lab" down
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$lab" up "$scenario" || exit 1

# As a user runs it: unprivileged, with a single-instance lock and an output folder of its own.
mkdir -m 700 "$work/xdg" "$work/out"
chown nobody:nogroup "$work/xdg" "$work/out"
chmod 755 "$work"
as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
if ! "${as_user[@]}" test -x "$build/linksurvey"; then
    echo "note: nobody cannot reach $build/linksurvey; running it as root"
    as_user=()
fi
start=$(date +%s)
"$lab" exec client "${as_user[@]}" env XDG_RUNTIME_DIR="$work/xdg" LC_ALL=C.UTF-8 \
    HOME="$work/xdg" "$build/linksurvey" --text --report --json "$work/out/report.json" \
    >"$work/stdout" 2>"$work/stderr"
status=$?
echo "scenario $scenario: exit status $status after $(($(date +%s) - start)) s"

failed=0
fail() {
    echo "FAIL $*"
    failed=1
}
if [[ "$status" == "$expected_status" ]]; then
    echo "ok   exit status $status"
else
    fail "exit status $status, expected $expected_status"
fi

# Standard output: the log exactly as the specified run prints it, then a blank line and the
# report block.
block_start=$(grep -n -m1 -x '诊断报告' "$work/stdout" | cut -d: -f1)
if [[ -z "$block_start" ]]; then
    fail "no report block (诊断报告) on standard output"
    cp "$work/stdout" "$work/log"
else
    head -n "$((block_start - 2))" "$work/stdout" >"$work/log"
    [[ -z "$(sed -n "$((block_start - 1))p" "$work/stdout")" ]] ||
        fail "no blank line between the log and the report block"
fi
if [[ -n "$log_name" ]]; then
    if diff -u --label "expected/$log_name.txt" "$here/expected/$log_name.txt" --label actual \
        "$work/log"; then
        echo "ok   the log is expected/$log_name.txt"
    else
        fail "the log differs from expected/$log_name.txt"
    fi
fi

# coturn's own view of the NAT, from the same client: its mapping and filtering tests against
# the STUN server's first address, whose answers name the second as OTHER-ADDRESS. (Asked on
# its second address, turnserver names another port of that same address, which leaves the
# mapping tests no other address to compare with.)
# Bound to the client's own address, so that it can tell that there is no NAT: on the wildcard
# address it compares the mapped address with 0.0.0.0.
natdiscovery=("$work/natdiscovery")
client_addr=$("$lab" exec client ip -4 -o addr show dev eth0 |
    awk '{ sub(/\/.*/, "", $4); print $4 }')
"$lab" exec client "${as_user[@]}" timeout 30 turnutils_natdiscovery -m -f -L "$client_addr" \
    "$LAB_STUN_ADDR" >"$work/natdiscovery" 2>&1
if [[ "$(table_value natdiscovery)" != no-answer ]]; then
    if grep -q "Other addr: : $LAB_STUN_ALT_ADDR:$LAB_STUN_ALT_PORT" "$work/natdiscovery"; then
        echo "ok   natdiscovery was sent to the second STUN address as the first one's other"
    else
        fail "natdiscovery did not learn the second STUN address from the first"
    fi
fi

if [[ -s "$work/out/report.json" ]]; then
    python3 "$here/diag_expect.py" "$table" "$work/out/report.json" "${natdiscovery[@]}" ||
        failed=1
else
    fail "no JSON report written"
fi

if ((failed)); then
    echo "--- linksurvey stdout after the log:"
    tail -n +"${block_start:-1}" "$work/stdout"
    echo "--- linksurvey stderr:"
    cat "$work/stderr"
    [[ -s "$work/out/report.json" ]] && { echo "--- report.json:"; cat "$work/out/report.json"; }
    for f in "${natdiscovery[@]}"; do
        echo "--- $(basename "$f") (its findings):"
        grep -E 'NAT|timeout|rror' "$f"
    done
    "$lab" status
    for f in "$(lab_run_dir)"/*.log; do
        [[ -f "$f" ]] && { echo "--- $f (last lines):"; tail -n 15 "$f"; }
    done
fi
exit "$failed"
