#!/usr/bin/env bash
# upnp_lab_test.sh SCENARIO EXPECT BUILD_DIR
# Builds the lab for SCENARIO under a prefix of its own and runs upnp_lab_probe (the real UPnP
# check) in its client namespace against the router's miniupnpd.
#   EXPECT=mapped: the check succeeds; the router's firewall gained the TCP and UDP rules that
#                  forward the test port to the client's LAN address (its last octet + 19999)
#                  while it ran, and neither the rules nor the IGD's listing hold them
#                  afterwards.
#   EXPECT=failed: the check fails after the five search passes (about 10 s).
# Exit 77 (reported as skipped) without root. Every command goes through lab/lab exec, which
# runs it only inside the lab's own namespaces.
set -uo pipefail

scenario="$1" expect="$2" build="$3"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lab="$here/../../../lab/lab"

if ((EUID != 0)); then
    echo "skipped: the lab needs root (network namespaces)"
    exit 77
fi
for tool in ip nft /usr/sbin/miniupnpd upnpc; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup"; exit 1; }
done
probe="$build/tests/upnp_lab_probe"
[[ -x "$probe" ]] || { echo "missing $probe"; exit 1; }

export LAB_PREFIX="lu-$scenario-" LAB_BUILD_DIR="$build"
# shellcheck source=../../../lab/lib/common.sh
. "$here/../../../lab/lib/common.sh"
work=$(mktemp -d)
cleanup() {
    "$lab" down
    [[ -n "${KEEP_WORK:-}" ]] && cp -r "$work" "$KEEP_WORK"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "FAIL: $*"
    "$lab" status
    local log
    log="$(lab_run_dir)/miniupnpd.log"
    if [[ -f "$log" ]]; then
        echo "--- $log (last lines):"
        tail -n 20 "$log"
    fi
    exit 1
}

"$lab" up "$scenario" || exit 1

# The router's rule changes while the check runs; `timeout` ends the monitor inside the lab.
"$lab" exec router timeout 25 stdbuf -oL nft monitor rules >"$work/monitor" 2>&1 &
sleep 0.5

"$lab" exec client "$probe" "${LAB_PREFIX}client" >"$work/probe" 2>&1 || fail "probe: $(cat "$work/probe")"
cat "$work/probe"
line=$(grep '^result=' "$work/probe") || fail "no result line"
result=$(sed -E 's/.*result=(-?[0-9]+).*/\1/' <<<"$line")
seconds=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$line")
# Whatever else the client has (a container bridge, say), the mapping is for its LAN address.
client=$LAB_CLIENT_LAN_ADDR
port=$((19999 + ${client##*.}))

case "$expect" in
    mapped)
        [[ "$result" == 8 ]] || fail "the check failed against a working IGD"
        sleep 0.5
        # miniupnpd writes the protocol as the IP header's byte: 0x6 TCP, 0x11 UDP.
        for proto in 0x6 0x11; do
            grep -Eq "add rule inet filter prerouting_miniupnpd .*@nh,72,8 $proto th dport $port dnat ip to ${client//./\\.}:$port\b" \
                "$work/monitor" || fail "no redirect of port $port (protocol $proto) to $client appeared on the router"
        done
        (($(grep -c "^delete rule inet filter prerouting_miniupnpd" "$work/monitor") >= 2)) ||
            fail "the router's redirects were not deleted: $(cat "$work/monitor")"
        if "$lab" exec router nft list table inet filter | grep -Eq "dport $port\b"; then
            fail "a rule for port $port is left on the router"
        fi
        "$lab" exec client upnpc -l >"$work/listing" 2>&1
        grep -q "ExternalIPAddress" "$work/listing" || fail "upnpc found no IGD: $(cat "$work/listing")"
        if grep -Eq "(TCP|UDP) +$port->" "$work/listing"; then
            fail "the IGD still lists port $port: $(cat "$work/listing")"
        fi
        ;;
    failed)
        [[ "$result" == -8 ]] || fail "the check succeeded without an IGD"
        awk -v s="$seconds" 'BEGIN { exit !(s >= 9.5 && s < 13) }' ||
            fail "the failing check took $seconds s, not about 10 s"
        ;;
    *) echo "unknown EXPECT $expect"; exit 2 ;;
esac
echo "scenario $scenario: $expect as expected (port $port, $seconds s)"
