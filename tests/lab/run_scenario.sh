#!/usr/bin/env bash
# run_scenario.sh SCENARIO EXPECTED_LOG EXPECTED_STATUS BUILD_DIR
# Builds the lab for SCENARIO under a prefix of its own (so scenarios run in parallel), runs
# `linksurvey --text` in the client namespace and compares its log and exit status with the
# expected ones. Exit 77 (reported as skipped) without root.
set -uo pipefail

scenario="$1" expected="$2" expected_status="$3" build="$4"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lab="$here/../../lab/lab"

if ((EUID != 0)); then
    echo "skipped: the lab needs root (network namespaces)"
    exit 77
fi
for tool in ip nft /usr/sbin/miniupnpd; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup"; exit 1; }
done
[[ -x "$build/linksurvey" ]] || { echo "missing $build/linksurvey"; exit 1; }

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

# The program runs as a user runs it: unprivileged (so the echo test takes the ICMP datagram
# socket the client's ping_group_range allows), with a single-instance lock of its own.
mkdir -m 700 "$work/xdg"
chown nobody:nogroup "$work/xdg"
chmod 755 "$work"
as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
if ! "${as_user[@]}" test -x "$build/linksurvey"; then
    # A build under a private home directory: run it as root rather than not at all.
    echo "note: nobody cannot reach $build/linksurvey; running it as root"
    as_user=()
fi
start=$(date +%s)
"$lab" exec client "${as_user[@]}" env XDG_RUNTIME_DIR="$work/xdg" LC_ALL=C.UTF-8 \
    HOME="$work/xdg" "$build/linksurvey" --text >"$work/log" 2>"$work/stderr"
status=$?
echo "scenario $scenario: exit status $status after $(($(date +%s) - start)) s"

failed=0
if ! diff -u --label expected "$expected" --label actual "$work/log"; then
    failed=1
fi
if [[ "$status" != "$expected_status" ]]; then
    echo "exit status $status, expected $expected_status"
    failed=1
fi
if ((failed)); then
    echo "--- linksurvey stderr:"
    cat "$work/stderr"
    "$lab" status
    for f in "$(lab_run_dir)"/*.log; do
        [[ -f "$f" ]] && { echo "--- $f (last lines):"; tail -n 15 "$f"; }
    done
fi
exit "$failed"
