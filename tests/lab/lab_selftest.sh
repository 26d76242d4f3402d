#!/usr/bin/env bash
# lab_selftest.sh BUILD_DIR: the lab itself, without the program under test.
#  - every way of starting something refuses outside the lab's namespaces;
#  - the network is what the scenarios promise (names, routes, ping, the IGD's mappings for
#    both descriptions, a removed name failing fast, the raw-IP uplink);
#  - down removes everything, also twice and after a daemon was killed.
# Exit 77 (reported as skipped) without root.
set -uo pipefail

build="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lab="$here/../../lab/lab"
guard="$here/../../lab/lib/guard.sh"

if ((EUID != 0)); then
    echo "skipped: the lab needs root (network namespaces)"
    exit 77
fi

export LAB_PREFIX=lt-selftest- LAB_BUILD_DIR="$build"
# shellcheck source=../../lab/lib/common.sh
. "$here/../../lab/lib/common.sh"
run=$(lab_run_dir)
trap '"$lab" down' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

failures=0
check() {  # description command...
    local what="$1"
    shift
    if "$@" >/tmp/lab_selftest.$$ 2>&1; then
        echo "ok   $what"
    else
        echo "FAIL $what"
        sed 's/^/     /' /tmp/lab_selftest.$$
        failures=$((failures + 1))
    fi
    rm -f /tmp/lab_selftest.$$
}
refuses() {  # expected-status command...: the command must end with that status
    local want="$1" got=0
    shift
    "$@" || got=$?
    [[ "$got" == "$want" ]] || { echo "status $got, expected $want"; return 1; }
}
fails_within() {  # seconds command...: the command must fail, and quickly
    local limit="$1" start end
    shift
    start=$(date +%s%N)
    if "$@"; then echo "succeeded"; return 1; fi
    end=$(date +%s%N)
    (((end - start) / 1000000 < limit * 1000)) || { echo "took $(((end - start) / 1000000)) ms"; return 1; }
}
no_trace() {
    local ns
    for ns in $(lab_all_ns); do
        [[ ! -e "/run/netns/$ns" ]] || { echo "namespace $ns left"; return 1; }
        [[ ! -e "/etc/netns/$ns" ]] || { echo "/etc/netns/$ns left"; return 1; }
    done
    [[ ! -e "$run" ]] || { echo "run dir left"; return 1; }
    for pid in "${pids[@]}"; do
        # A zombie waiting for init to reap it is gone all the same.
        local state
        state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || continue
        [[ "$state" == Z ]] || { echo "daemon $pid still running ($state)"; return 1; }
    done
}
# Add and delete a mapping through the router's IGD, as a LAN client would. The description's
# address is given, so no SSDP search can miss its 2 s window on a loaded machine; the
# description test below still finds the IGD by searching.
# A search from the LAN finds the IGD and its WANIPConnection control URL. SSDP is datagrams
# with a 2 s window: one more search before calling it missing.
igd_found_by_search() {
    local _
    for _ in 1 2; do
        "$lab" exec client upnpc -m eth0 -l 2>&1 | grep -q '/ctl/IPConn' && return 0
    done
    return 1
}

# Whether the router's ruleset has a rule for the port, asked for up to 2 s: the daemon's
# netlink batch may land a moment after its SOAP answer.
router_rule_for() {  # present|absent port
    local want="$1" port="$2" _
    for _ in $(seq 20); do
        if "$lab" exec router nft list ruleset | grep -q "dport $port"; then
            [[ "$want" == present ]] && return 0
        else
            [[ "$want" == absent ]] && return 0
        fi
        sleep 0.1
    done
    echo "router ruleset, expected the rule for $port $want:"
    "$lab" exec router nft list ruleset
    return 1
}

# The client's side of the proof from outside, by hand: map PORT through the IGD (TCP and
# UDP), listen on it, ask the callback role to connect back, and print the role's answer and
# which of the nonces arrived ("LINKSURVEY-CALLBACK 1 tcp=connected udp=sent | tcp-nonce
# udp-nonce").
callback_over_mapping() {  # port
    local igd="http://$LAB_ROUTER_LAN_ADDR:$LAB_UPNP_HTTP_PORT/rootDesc.xml" port="$1" proto
    for proto in TCP UDP; do
        "$lab" exec client upnpc -u "$igd" -a "$LAB_CLIENT_LAN_ADDR" "$port" "$port" "$proto" \
            >/dev/null 2>&1
    done
    "$lab" exec client python3 - "$port" "$LAB_CALLBACK_PORT" <<'PY'
import os, select, socket, sys
port, role_port = int(sys.argv[1]), int(sys.argv[2])
nonce = os.urandom(16)
tcp = socket.socket(); tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
tcp.bind(("0.0.0.0", port)); tcp.listen(1)
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); udp.bind(("0.0.0.0", port))
with socket.create_connection(("callback.plix.example", role_port), timeout=10) as request:
    request.sendall(f"LINKSURVEY-CALLBACK 1 {port} {nonce.hex()}\n".encode())
    answer = request.makefile().readline().strip()
got = []
for sock, kind in ((tcp, "tcp-nonce"), (udp, "udp-nonce")):
    if not select.select([sock], [], [], 1)[0]:
        continue
    if kind == "tcp-nonce":
        conn, _ = sock.accept(); conn.settimeout(1); data = conn.recv(16)
    else:
        data = sock.recv(64)
    if data == nonce:
        got.append(kind)
print(answer, "|", " ".join(got))
PY
    for proto in TCP UDP; do
        "$lab" exec client upnpc -u "$igd" -d "$port" "$proto" >/dev/null 2>&1
    done
}

callback_reaches_client() {
    local out
    out=$(callback_over_mapping 20077)
    [[ "$out" == "LINKSURVEY-CALLBACK 1 tcp=connected udp=sent | tcp-nonce udp-nonce" ]] ||
        { echo "$out"; return 1; }
}

callback_stops_at_outer_nat() {
    local out
    out=$(callback_over_mapping 20078)
    [[ "$out" =~ ^LINKSURVEY-CALLBACK\ 1\ tcp=(refused|timeout)\ udp=sent\ \|\ $ ]] ||
        { echo "$out"; return 1; }
}

# The STUN server answers on its first address and names the second as its other address.
stun_answers() {  # expected mapped address
    local out
    out=$("$lab" exec client timeout 5 turnutils_stunclient "$LAB_STUN_ADDR" 2>&1)
    if ! grep -q "Other addr: : $LAB_STUN_ALT_ADDR:$LAB_STUN_ALT_PORT" <<<"$out" ||
        ! grep -q "UDP reflexive addr: $1:" <<<"$out"; then
        echo "$out"
        return 1
    fi
}

# The address the IGD gives as its outside (GetExternalIPAddress).
igd_external_address_is() {  # address
    local out
    out=$("$lab" exec client upnpc -u \
        "http://$LAB_ROUTER_LAN_ADDR:$LAB_UPNP_HTTP_PORT/rootDesc.xml" -s 2>&1)
    grep -qx "ExternalIPAddress = $1" <<<"$out" || { echo "$out"; return 1; }
}

upnp_roundtrip() {
    local igd="http://192.168.77.1:$LAB_UPNP_HTTP_PORT/rootDesc.xml" out
    out=$("$lab" exec client upnpc -u "$igd" -a 192.168.77.10 20099 20099 TCP 2>&1)
    grep -q 'is redirected' <<<"$out" || { echo "add: $out"; return 1; }
    router_rule_for present 20099 || { echo "add: $out"; return 1; }
    out=$("$lab" exec client upnpc -u "$igd" -d 20099 TCP 2>&1)
    grep -q 'returned : 0' <<<"$out" || { echo "delete: $out"; return 1; }
    router_rule_for absent 20099 || { echo "delete: $out"; return 1; }
}

"$lab" up all-open || exit 1
pids=()
for f in "$run"/*.pid; do
    read -r pid _ <"$f" && pids+=("$pid")
done

check "guard refuses in the host namespace" refuses 3 "$guard" "${LAB_PREFIX}client" true
check "guard refuses a namespace of another name" \
    refuses 3 ip netns exec "${LAB_PREFIX}client" "$guard" "${LAB_PREFIX}router" true
check "guard refuses a name outside the lab" \
    refuses 3 ip netns exec "${LAB_PREFIX}client" "$guard" other-client true
check "tun bridge refuses in the host namespace" refuses 2 "$build/lab-tunbridge" \
    --prefix "$LAB_PREFIX" --netns "${LAB_PREFIX}router" --peer-netns "${LAB_PREFIX}client" \
    --ifname lt-selftest0
check "tun bridge left no device on the host" refuses 1 ip link show lt-selftest0
check "tun bridge refuses a peer outside the lab" \
    refuses 2 ip netns exec "${LAB_PREFIX}router" "$build/lab-tunbridge" --prefix "$LAB_PREFIX" \
    --netns "${LAB_PREFIX}router" --peer-netns other-client --ifname tun9
check "silent listener refuses in the host namespace" refuses 2 "$build/lab-silent-listener" \
    --netns "${LAB_PREFIX}wan" --prefix "$LAB_PREFIX" 127.0.0.1:8080
check "lab exec refuses an unknown node" refuses 2 "$lab" exec host true
check "guard refuses the STUN server in the host namespace" \
    refuses 3 "$guard" "${LAB_PREFIX}wan" /usr/bin/turnserver --version
check "guard refuses the outer router's rules in the host namespace" \
    refuses 3 "$guard" "${LAB_PREFIX}outer" nft list ruleset
check "guard refuses the outer router's rules in the router" \
    refuses 3 ip netns exec "${LAB_PREFIX}router" "$guard" "${LAB_PREFIX}outer" nft list ruleset
check "guard accepts the outer router's namespace" \
    ip netns exec "${LAB_PREFIX}outer" "$guard" "${LAB_PREFIX}outer" true
check "the STUN server runs as nobody" bash -c \
    "read -r pid _ <'$run/turnserver.pid' && [[ \$(ps -o user= -p \$pid) == nobody ]]"

# Wine's guard: only in the client the lab made, with a prefix a test script marked. Every
# refusal comes before Wine starts; the prefix below is marked, so only the place is refused.
wine_guard="$here/../../scripts/wine-in-netns"
wine_prefix=$(mktemp -d)
touch "$wine_prefix/.linksurvey-test-prefix"
wine_env=(env LINKSURVEY_WINE_NETNS="${LAB_PREFIX}client" WINEPREFIX="$wine_prefix")
impostor_ns=lt-selftest-other-client
check "wine guard refuses in the host namespace" refuses 2 "${wine_env[@]}" "$wine_guard" --version
check "wine guard refuses in the router named as the client" refuses 2 ip netns exec \
    "${LAB_PREFIX}router" "${wine_env[@]}" "$wine_guard" --version
ip netns add "$impostor_ns"
check "wine guard refuses a client-named namespace the lab did not make" refuses 2 \
    ip netns exec "$impostor_ns" env LINKSURVEY_WINE_NETNS="$impostor_ns" \
    WINEPREFIX="$wine_prefix" "$wine_guard" --version
ip netns del "$impostor_ns"
check "wine guard refuses an unmarked prefix in the client" refuses 2 "$lab" exec client \
    env LINKSURVEY_WINE_NETNS="${LAB_PREFIX}client" WINEPREFIX=/tmp "$wine_guard" --version
"$lab" exec client ip link add stray0 type veth peer name stray1
"$lab" exec client ip link set stray0 up
"$lab" exec client ip link set stray1 up
check "wine guard refuses a client with a link that does not lead to the router" refuses 2 \
    "$lab" exec client "${wine_env[@]}" "$wine_guard" --version
"$lab" exec client ip link del stray0
check "wine guard accepts the lab's client" "$lab" exec client "${wine_env[@]}" "$wine_guard" \
    --version
rm -rf "$wine_prefix"

check "client resolves the vendor names" "$lab" exec client getent ahostsv4 relay.plix.example
check "client's default route is Ethernet" \
    bash -c "[[ \$('$lab' exec client cat /sys/class/net/eth0/type) == 1 ]]"
check "tracker answers ping" "$lab" exec client ping -c 2 -i 0.2 -W 1 tracker.plix.example
check "an unknown name fails within 2 s" fails_within 2 "$lab" exec client getent hosts x.plix.example
check "IGD v2 accepts and removes a mapping" upnp_roundtrip
check "IGD v2 description, found by searching" igd_found_by_search
check "client resolves the STUN and callback names" \
    "$lab" exec client getent ahostsv4 stun.plix.example callback.plix.example
check "STUN server answers on two addresses (RFC 5780)" stun_answers "$LAB_ROUTER_WAN_ADDR"
check "IGD gives the uplink address as its outside" igd_external_address_is "$LAB_ROUTER_WAN_ADDR"
check "callback reaches the client over a UPnP mapping (TCP and UDP)" callback_reaches_client

"$lab" up diag-cgnat || exit 1
check "outer NAT: IGD gives its carrier-grade outside" \
    igd_external_address_is "$LAB_OUTER_CGNAT_NET_PREFIX.2"
check "outer NAT: IGD accepts and removes a mapping" upnp_roundtrip
check "outer NAT: STUN sees the outer router's address" stun_answers "$LAB_ROUTER_WAN_ADDR"
check "outer NAT: callback stops at the outer router" callback_stops_at_outer_nat
for f in "$run"/*.pid; do
    read -r pid _ <"$f" && pids+=("$pid")
done

"$lab" up upnp-v1,not-lan || exit 1
check "IGD v1 accepts and removes a mapping" upnp_roundtrip
check "not-lan: default route over a raw-IP link (type 65534)" bash -c \
    "[[ \$('$lab' exec client cat /sys/class/net/tun0/type) == 65534 ]] &&
     '$lab' exec client ip route show default | grep -q 'dev tun0'"
check "not-lan: tracker reachable over the TUN link" \
    "$lab" exec client ping -c 2 -i 0.2 -W 1 tracker.plix.example
for f in "$run"/*.pid; do
    read -r pid _ <"$f" && pids+=("$pid")
done

# A crashed run: the lab's daemons killed hard, then the usual down, twice.
read -r server_pid _ <"$run/server.pid"
kill -KILL "$server_pid"
check "down after a killed daemon" "$lab" down
check "down again" "$lab" down
check "no trace left" no_trace

echo "$failures failure(s)"
((failures == 0))
