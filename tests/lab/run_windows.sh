#!/usr/bin/env bash
# run_windows.sh BUILD_WIN BUILD [SCENARIO...]
# The Windows program end to end: for each scenario (default: those in the table below), builds
# the lab, runs `linksurvey.exe --text` from BUILD_WIN under Wine in the lab's client namespace,
# and compares its log (CRLF line ends taken off) and exit status with the Windows expectation:
# the Linux build's expected log and status, or the file under expected/windows/ where Windows
# differs (docs/WINDOWS.md says why). BUILD holds the lab's Linux helpers and the server. One
# Wine prefix serves every scenario: made once (wineboot) in the first lab's client, its
# wineserver ended at the end of each scenario, since Wine's background programs (the network
# driver host among them) live in the namespace they were started in. Exit 77 without root.
set -uo pipefail

# scenario | expected exit status | expected log, under expected/
# Each shows a Windows call of its own at work: all-open the whole run and the UPnP mapping on
# the real IGD; no-upnp the SSDP search that finds nothing; relay-rejected Winsock's refused
# connects; tracker-udp-dropped the ICMP echo service and the agent's TCP probe; no-connection
# the connection state's answer without a default gateway. The Linux build passes the same
# logs (ctest -L lab); a Windows log of its own goes in expected/windows/ with its reason in
# docs/WINDOWS.md.
table=(
    "all-open|0|all-open.txt"
    "no-upnp|1|no-upnp.txt"
    "relay-rejected|1|relay-rejected.txt"
    "tracker-udp-dropped|1|tracker-udp-dropped.txt"
    "no-connection|1|no-connection.txt"
)

(($# >= 2)) || { echo "usage: $0 BUILD_WIN BUILD [SCENARIO...]" >&2; exit 2; }
build_win=$(cd "$1" && pwd)
export LAB_BUILD_DIR
LAB_BUILD_DIR=$(cd "$2" && pwd)
shift 2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
lab="$top/lab/lab"
guard="$top/scripts/wine-in-netns"
wineserver=/usr/lib/wine/wineserver
exe="$build_win/linksurvey.exe"

if ((EUID != 0)); then
    echo "skipped: the lab needs root (network namespaces)"
    exit 77
fi
for tool in ip nft /usr/sbin/miniupnpd /usr/lib/wine/wine64 "$wineserver"; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup"; exit 1; }
done
[[ -f "$exe" ]] || { echo "missing $exe: build the Windows program first"; exit 1; }

declare -A want_status want_log
order=()
for row in "${table[@]}"; do
    IFS='|' read -r name status log <<<"$row"
    want_status[$name]=$status want_log[$name]=$log
    order+=("$name")
done
(($# > 0)) && order=("$@")
for name in "${order[@]}"; do
    [[ -v "want_status[$name]" ]] || { echo "no Windows expectation for scenario $name"; exit 2; }
done

base=${LAB_PREFIX:-lw-}
work=$(mktemp -d "${TMPDIR:-/tmp}/linksurvey-wine-lab.XXXXXX")
prefix="$work/prefix"
mkdir "$prefix"
touch "$prefix/.linksurvey-test-prefix"
# shellcheck source=../../lab/lib/common.sh
. "$top/lab/lib/common.sh"

in_client() {  # COMMAND...: in the lab's client, with the Wine prefix
    "$lab" exec client env LINKSURVEY_WINE_NETNS="${LAB_PREFIX}client" WINEPREFIX="$prefix" "$@"
}
end_wine() {  # every process of the prefix, the wineserver last; waits until it is gone
    in_client "$wineserver" -k 2>/dev/null || true
    in_client "$wineserver" -w 2>/dev/null || true
}
lab_up=0
cleanup() {
    if ((lab_up)); then
        end_wine
        "$lab" down
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The mappings the IGD holds: its nftables chains' rules and its lease file, empty when every
# mapping that was added was deleted again.
upnp_leftovers() {
    local chain
    for chain in miniupnpd prerouting_miniupnpd postrouting_miniupnpd; do
        "$lab" exec router nft list chain inet filter "$chain" | grep -E 'dport|dnat|snat' || true
    done
    cat "$(lab_run_dir)/miniupnpd.leases" 2>/dev/null || true
}

# Runs one scenario; prints what differs and returns non-zero when it does not pass.
run_one() {
    local scenario="$1" failed=0 start status
    export LAB_PREFIX="$base$scenario-"
    lab_up=1
    "$lab" up "$scenario" || return 1
    # Wine's session in this client: a persistent wineserver (-p, so that its background
    # programs are not started by the run under test and do not outlive it on its output),
    # the prefix made by the first scenario, the network driver host started by ipconfig.
    in_client "$wineserver" -p
    start=$(date +%s%N)
    if [[ ! -f "$prefix/system.reg" ]]; then
        in_client "$guard" wineboot --init </dev/null >/dev/null 2>"$work/start.log" ||
            { cat "$work/start.log"; return 1; }
    fi
    in_client "$guard" ipconfig </dev/null >/dev/null 2>"$work/start.log" ||
        { cat "$work/start.log"; return 1; }
    echo "scenario $scenario: Wine started in $((($(date +%s%N) - start) / 1000000)) ms"

    start=$(date +%s%N)
    in_client "$guard" "$exe" --text </dev/null >"$work/log" 2>"$work/stderr"
    status=$?
    echo "scenario $scenario: exit status $status after" \
        "$((($(date +%s%N) - start) / 1000000)) ms"
    end_wine

    # The console writes CRLF; the expected logs have LF. A line without CR is a fault too.
    if grep -qv $'\r$' "$work/log"; then
        echo "lines without CRLF:"
        grep -nv $'\r$' "$work/log"
        failed=1
    fi
    tr -d '\r' <"$work/log" >"$work/log.lf"
    if ! diff -u --label expected "$here/expected/${want_log[$scenario]}" \
        --label actual "$work/log.lf"; then
        failed=1
    fi
    if [[ "$status" != "${want_status[$scenario]}" ]]; then
        echo "exit status $status, expected ${want_status[$scenario]}"
        failed=1
    fi
    # A UPnP check that passed made its mappings (TCP and UDP) on the IGD, and deleted them:
    # nothing may be left.
    local leftovers proto
    if grep -q 'UPNP映射成功' "$here/expected/${want_log[$scenario]}"; then
        for proto in TCP UDP; do
            grep -qE "redirecting port [0-9]+ to $LAB_CLIENT_LAN_ADDR:[0-9]+ protocol $proto" \
                "$(lab_run_dir)/miniupnpd.log" || { echo "the IGD made no $proto mapping"; failed=1; }
        done
    fi
    leftovers=$(upnp_leftovers)
    if [[ -n "$leftovers" ]]; then
        echo "the IGD still holds a mapping after the run:"
        echo "$leftovers"
        failed=1
    fi
    if ((failed)); then
        echo "--- linksurvey.exe stderr:"
        cat "$work/stderr"
        "$lab" status
        for f in "$(lab_run_dir)"/*.log; do
            [[ -f "$f" ]] && { echo "--- $f (last lines):"; tail -n 15 "$f"; }
        done
    fi
    "$lab" down
    lab_up=0
    return "$failed"
}

passed=0 failures=0
for scenario in "${order[@]}"; do
    if run_one "$scenario"; then
        echo "ok   windows.$scenario"
        passed=$((passed + 1))
    else
        echo "FAIL windows.$scenario"
        failures=$((failures + 1))
    fi
done
echo "windows lab: $passed passed, $failures failed"
((failures == 0))
