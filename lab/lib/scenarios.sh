# shellcheck shell=bash
# shellcheck disable=SC2034 # the knobs set here are read by topology.sh and daemons.sh
# The scenarios: each a name, a line of description and the switches it turns on. A switch is
# one change to the all-open lab: a few firewall rules in the router, a daemon not started or
# started differently, a name left out of the client's hosts file, another uplink. Sourced.

declare -gA LAB_SCENARIO_SWITCHES=(
    [all-open]=""
    [tracker-udp-dropped]="tracker-udp-dropped"
    [icmp-dropped-too]="tracker-udp-dropped icmp-dropped"
    [agent-refused]="tracker-udp-dropped agent-refused"
    [relay-rejected]="relay-rejected"
    [relay-dropped]="relay-dropped"
    [relay-silent-after-connect]="relay-silent"
    [relay-late-echo]="relay-late-first-echo"
    [relay-split-echo]="relay-split-echo"
    [name-unresolved]="tracker-name-removed"
    [no-upnp]="no-upnp"
    [upnp-v1]="upnp-v1"
    [not-lan]="tun-uplink"
    [no-connection]="no-default-route"
    [client-bridge]="client-bridge"
    [diag-open]=""
    [diag-no-upnp]="no-upnp"
    [diag-symmetric]="symmetric-nat no-upnp"
    [diag-double-nat]="outer-nat-private"
    [diag-cgnat]="outer-nat-cgnat"
    [diag-no-nat]="no-nat no-upnp"
    [diag-stun-down]="stun-off"
    [diag-callback-down]="callback-off"
    [diag-status-role-down]="status-relay-down"
)

declare -gA LAB_SCENARIO_TEXT=(
    [all-open]="everything answers; the router is a UPnP IGD (v2 description)"
    [tracker-udp-dropped]="the router drops UDP to the tracker's port 80 (echo test and agent probe run)"
    [icmp-dropped-too]="as tracker-udp-dropped, and echo requests to the tracker are dropped too"
    [agent-refused]="as tracker-udp-dropped, and the agent's TCP port 80 is refused with a reset"
    [relay-rejected]="connections to the relay's port 8080 are refused with a reset"
    [relay-dropped]="connections to the relay's port 8080 are dropped (the connect times out)"
    [relay-silent-after-connect]="the relay accepts connections and never answers"
    [relay-late-echo]="the relay's first echo on each connection comes 6 s late, after the resend"
    [relay-split-echo]="the relay echoes every message in two halves 0.3 s apart"
    [name-unresolved]="tracker.plix.example is missing from the client's hosts file"
    [no-upnp]="no UPnP daemon on the router"
    [upnp-v1]="the UPnP daemon serves its IGD v1 description"
    [not-lan]="the client's default route goes over a raw-IP (TUN) link, not Ethernet"
    [no-connection]="the client has no default route"
    [client-bridge]="the client also has a container bridge (docker0 172.17.0.1/16) made before eth0"
    [diag-open]="as all-open, for the diagnosis: one NAT (endpoint-independent mapping), UPnP on"
    [diag-no-upnp]="as no-upnp, for the diagnosis: one NAT (endpoint-independent mapping), no UPnP"
    [diag-symmetric]="the router's NAT picks a random port per destination (symmetric), no UPnP"
    [diag-double-nat]="a second router between the home router and the servers (192.168.1.x outside)"
    [diag-cgnat]="the ISP's carrier-grade NAT beyond the home router (100.72.0.x outside)"
    [diag-no-nat]="the client has a public-looking address, routed without NAT or filter; no UPnP"
    [diag-stun-down]="the STUN server is not running"
    [diag-callback-down]="the server runs no callback role (no proof from outside)"
    [diag-status-role-down]="the home server's status document says the relay is down"
)

LAB_SCENARIO_ORDER=(all-open tracker-udp-dropped icmp-dropped-too agent-refused relay-rejected
    relay-dropped relay-silent-after-connect relay-late-echo relay-split-echo name-unresolved
    no-upnp upnp-v1 not-lan no-connection client-bridge diag-open diag-no-upnp diag-symmetric
    diag-double-nat diag-cgnat diag-no-nat diag-stun-down diag-callback-down
    diag-status-role-down)

lab_list_scenarios() {
    local name
    for name in "${LAB_SCENARIO_ORDER[@]}"; do
        printf '%-28s %s\n' "$name" "${LAB_SCENARIO_TEXT[$name]}"
    done
}

# The lab's knobs, set from the switches before the lab is built.
lab_reset_knobs() {
    LAB_UPLINK=lan        # lan | tun | none
    LAB_CLIENT_BRIDGE=no  # yes: a container bridge in the client, ahead of eth0
    LAB_UPNP=v2           # v2 | v1 | off
    LAB_RELAY=server      # server | silent
    LAB_RELAY_MODE="echo" # the server relay's --relay-mode
    LAB_HOSTS_OMIT=()
    LAB_FORWARD_RULES=()  # nft rules of the router's scenario chain (forward hook)
    LAB_NAT=masquerade    # masquerade | symmetric | none: the home router's NAT
    LAB_OUTER=off         # off | private | cgnat: an outer NAT beyond the home router
    LAB_STUN=on           # on | off: turnserver on the STUN addresses
    LAB_CALLBACK=on       # on | off: the server's callback role
    LAB_STATUS_DOWN=()    # roles the status document says are down (empty: the server's own)
}

lab_apply_switch() {
    case "$1" in
        tracker-udp-dropped)
            LAB_FORWARD_RULES+=("ip daddr $LAB_TRACKER_ADDR udp dport 80 drop") ;;
        icmp-dropped)
            LAB_FORWARD_RULES+=("ip daddr $LAB_TRACKER_ADDR icmp type echo-request drop") ;;
        agent-refused)
            LAB_FORWARD_RULES+=("ip daddr $LAB_AGENT_ADDR tcp dport 80 reject with tcp reset") ;;
        relay-rejected)
            LAB_FORWARD_RULES+=("ip daddr $LAB_RELAY_ADDR tcp dport 8080 reject with tcp reset") ;;
        relay-dropped)
            LAB_FORWARD_RULES+=("ip daddr $LAB_RELAY_ADDR tcp dport 8080 drop") ;;
        relay-silent) LAB_RELAY=silent ;;
        relay-late-first-echo) LAB_RELAY_MODE=late-first-echo ;;
        relay-split-echo) LAB_RELAY_MODE=split-echo ;;
        tracker-name-removed) LAB_HOSTS_OMIT+=(tracker.plix.example) ;;
        no-upnp) LAB_UPNP=off ;;
        upnp-v1) LAB_UPNP=v1 ;;
        tun-uplink) LAB_UPLINK=tun ;;
        no-default-route) LAB_UPLINK=none ;;
        client-bridge) LAB_CLIENT_BRIDGE=yes ;;
        symmetric-nat) LAB_NAT=symmetric ;;
        no-nat) LAB_NAT=none ;;
        outer-nat-private) LAB_OUTER=private ;;
        outer-nat-cgnat) LAB_OUTER=cgnat ;;
        stun-off) LAB_STUN=off ;;
        callback-off) LAB_CALLBACK=off ;;
        status-relay-down) LAB_STATUS_DOWN+=(relay) ;;
        *) lab_die "unknown switch '$1'" ;;
    esac
}

# "a,b" -> the union of the scenarios' switches.
lab_select_scenarios() {
    lab_reset_knobs
    local IFS=, name switch
    for name in $1; do
        [[ -v "LAB_SCENARIO_SWITCHES[$name]" ]] ||
            lab_die "unknown scenario '$name' (lab list shows them)"
        IFS=' '
        for switch in ${LAB_SCENARIO_SWITCHES[$name]}; do
            lab_apply_switch "$switch"
        done
        IFS=,
    done
}
