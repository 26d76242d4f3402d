# shellcheck shell=bash
# shellcheck disable=SC2034 # the names and addresses are used by the files that source this one
# Shared by every lab command: the lab's names and addresses, and the one safety check that
# stands before anything that could send a packet. Sourced, never run.

# Several labs can run side by side (parallel tests): each has its own prefix, and every name
# it creates on the host (namespaces, /etc/netns dirs, run dir) begins with it.
LAB_PREFIX="${LAB_PREFIX:-lslab-}"

LAB_CLIENT_LAN_ADDR=192.168.77.10
LAB_ROUTER_LAN_ADDR=192.168.77.1
LAB_LAN_PREFIXLEN=24
LAB_LAN_NET=192.168.77.0/24

# A container bridge on the client (client-bridge): docker's default, in a private range that
# is not the LAN's, so the router's UPnP rules refuse mappings for it.
LAB_CLIENT_BRIDGE_ADDR=172.17.0.1
LAB_CLIENT_BRIDGE_PREFIXLEN=16

# The router's uplink and the vendor's servers sit in a block outside every reserved range,
# because the IGD daemon refuses to map ports behind a private or documentation address. These
# addresses exist only on the lab's own links: no interface of the host carries them.
LAB_ROUTER_WAN_ADDR=45.76.0.1
LAB_WAN_GW_ADDR=45.76.0.2
LAB_WAN_PREFIXLEN=24
LAB_SERVER_NET=45.76.1.0/24
LAB_WWW_ADDR=45.76.1.80
LAB_TRACKER_ADDR=45.76.1.81
LAB_AGENT_ADDR=45.76.1.82
LAB_RELAY_ADDR=45.76.1.83
# The STUN server (turnserver) answers on two addresses, as the NAT behaviour tests need: the
# first is stun.plix.example, the second the other address its answers name.
LAB_STUN_ADDR=45.76.1.84
LAB_STUN_ALT_ADDR=45.76.1.85
LAB_STUN_PORT=3478
LAB_STUN_ALT_PORT=3479
# The server's callback role (the proof from outside).
LAB_CALLBACK_ADDR=45.76.1.86
LAB_CALLBACK_PORT=8081
# The client's name server: an address of the servers' host where nothing listens on port 53,
# so a name missing from the hosts file fails at once (port unreachable) instead of waiting.
LAB_DNS_ADDR=45.76.1.53

# The not-LAN uplink: a point-to-point raw-IP link between client and router.
LAB_TUN_CLIENT_ADDR=10.77.0.2
LAB_TUN_ROUTER_ADDR=10.77.0.1

# No NAT: the LAN itself in the public-looking block, routed to the servers as it is.
LAB_PUBLIC_LAN_NET=45.76.2.0/24
LAB_PUBLIC_CLIENT_ADDR=45.76.2.10
LAB_PUBLIC_ROUTER_ADDR=45.76.2.1

# Two NATs: the outer router sits between the home router and the servers and takes over the
# uplink address 45.76.0.1; the home router's outside is a private address behind it (a second
# router at home) or one in 100.64.0.0/10 (the ISP's carrier-grade NAT).
LAB_OUTER_PRIVATE_NET_PREFIX=192.168.1
LAB_OUTER_CGNAT_NET_PREFIX=100.72.0
LAB_OUTER_NET_PREFIXLEN=24

LAB_UPNP_HTTP_PORT=5000
# Behind the outer NAT, miniupnpd is shown a public-looking outside on a dummy interface (it
# maps nothing behind a private one), and lab/tools/igd_outside_address.py, on this port of the
# router, answers for its HTTP port with the router's real outside address.
LAB_IGD_SHOWN_ADDR=45.76.9.1
LAB_IGD_RELAY_PORT=5001

LAB_HOSTNAMES=(www.plix.example tracker.plix.example agent.plix.example relay.plix.example
    stun.plix.example callback.plix.example)

lab_die() {
    echo "lab: $*" >&2
    exit 2
}

lab_note() {
    echo "lab: $*" >&2
}

# A prefix becomes part of namespace, file and directory names: keep it to a harmless alphabet.
lab_validate_prefix() {
    [[ "$LAB_PREFIX" =~ ^[a-z][a-z0-9-]{0,31}$ ]] ||
        lab_die "LAB_PREFIX '$LAB_PREFIX' must match [a-z][a-z0-9-]{0,31}"
}

lab_ns() {  # node (client|router|outer|wan) -> namespace name
    case "$1" in
        client | router | outer | wan) echo "${LAB_PREFIX}$1" ;;
        *) lab_die "unknown node '$1' (client, router, outer or wan)" ;;
    esac
}

# The outer router's namespace is always made; it joins the path only in the two-NAT scenarios.
lab_all_ns() {
    echo "$(lab_ns client) $(lab_ns router) $(lab_ns outer) $(lab_ns wan)"
}

lab_run_dir() {
    echo "${LAB_RUN_ROOT:-/run/linksurvey-lab}/${LAB_PREFIX%-}"
}

lab_ns_id() {  # path of a namespace handle -> device:inode
    stat -L -c %d:%i "$1" 2>/dev/null
}

# The safety check. The calling process must already be inside the lab namespace `ns` (one of
# this lab's four), and that namespace must not be the host's: otherwise refuse, so that a
# mistyped command never reaches the machine's real network. Every process the lab starts in a
# namespace passes through here (lib/guard.sh) right before it is exec'd.
lab_require_inside() {
    local ns="$1" known=0 name
    for name in $(lab_all_ns); do
        [[ "$name" == "$ns" ]] && known=1
    done
    ((known)) || lab_refuse "'$ns' is not one of this lab's namespaces ($(lab_all_ns))"
    local self want host
    self=$(lab_ns_id "/proc/$BASHPID/ns/net") || lab_refuse "cannot read own network namespace"
    want=$(lab_ns_id "/run/netns/$ns") || lab_refuse "namespace $ns does not exist"
    host=$(lab_ns_id /proc/1/ns/net) || host=""
    [[ "$self" == "$want" ]] || lab_refuse "not running inside namespace $ns"
    [[ "$self" != "$host" ]] || lab_refuse "namespace $ns is the host's own network namespace"
}

lab_refuse() {
    echo "lab: refusing to run: $*" >&2
    exit 3
}

# Run a command inside a lab node's namespace, through the safety check.
lab_in() {
    local node="$1"
    shift
    local ns
    ns=$(lab_ns "$node")
    ip netns exec "$ns" "$LAB_LIB/guard.sh" "$ns" "$@"
}
