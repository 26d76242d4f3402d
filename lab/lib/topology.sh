# shellcheck shell=bash
# Building and tearing down the lab's network: client -- router -- wan (servers). Sourced.

lab_programs_dir() {
    echo "${LAB_BUILD_DIR:-$LAB_ROOT/build}"
}

lab_require_program() {  # name -> path
    local path
    path="$(lab_programs_dir)/$1"
    [[ -x "$path" ]] || lab_die "$path is missing: build first (cmake --build build)"
    echo "$path"
}

lab_build_namespaces() {
    local node ns
    mkdir -p "$(lab_run_dir)"
    chmod 700 "$(lab_run_dir)"
    for node in client router outer wan; do
        ns=$(lab_ns "$node")
        ip netns add "$ns"
        lab_in "$node" ip link set lo up
        # The lab's mark on the namespaces it made, read by scripts/wine-in-netns: a namespace
        # of the same name made by anything else has another identity.
        echo "$node $(lab_ns_id "/run/netns/$ns")" >>"$(lab_run_dir)/namespaces"
    done
    [[ "$LAB_CLIENT_BRIDGE" == yes ]] && lab_build_client_bridge
    # Both ends of each link are created inside the lab: the host never holds a lab interface.
    ip -n "$(lab_ns client)" link add eth0 type veth peer name lan0 netns "$(lab_ns router)"
    if [[ "$LAB_OUTER" == off ]]; then
        ip -n "$(lab_ns wan)" link add eth0 type veth peer name wan0 netns "$(lab_ns router)"
    else
        ip -n "$(lab_ns wan)" link add eth0 type veth peer name up0 netns "$(lab_ns outer)"
        ip -n "$(lab_ns outer)" link add down0 type veth peer name wan0 netns "$(lab_ns router)"
    fi
}

# The home router's outside: the uplink address itself, or behind the outer NAT an address of
# the network between the two routers (.2, the outer router being .1).
lab_outer_net_prefix() {
    case "$LAB_OUTER" in
        private) echo "$LAB_OUTER_PRIVATE_NET_PREFIX" ;;
        cgnat) echo "$LAB_OUTER_CGNAT_NET_PREFIX" ;;
    esac
}

lab_router_wan_addr() {
    if [[ "$LAB_OUTER" == off ]]; then
        echo "$LAB_ROUTER_WAN_ADDR/$LAB_WAN_PREFIXLEN"
    else
        echo "$(lab_outer_net_prefix).2/$LAB_OUTER_NET_PREFIXLEN"
    fi
}

lab_router_next_hop() {
    if [[ "$LAB_OUTER" == off ]]; then
        echo "$LAB_WAN_GW_ADDR"
    else
        echo "$(lab_outer_net_prefix).1"
    fi
}

lab_client_lan_addr() {
    [[ "$LAB_NAT" == none ]] && echo "$LAB_PUBLIC_CLIENT_ADDR" || echo "$LAB_CLIENT_LAN_ADDR"
}

lab_router_lan_addr() {
    [[ "$LAB_NAT" == none ]] && echo "$LAB_PUBLIC_ROUTER_ADDR" || echo "$LAB_ROUTER_LAN_ADDR"
}

# A container bridge as docker leaves it with no container running: up, no ports, its address
# in the client's list of addresses ahead of eth0's, because it is made first.
lab_build_client_bridge() {
    lab_in client ip link add docker0 type bridge
    lab_in client ip addr add "$LAB_CLIENT_BRIDGE_ADDR/$LAB_CLIENT_BRIDGE_PREFIXLEN" dev docker0
    lab_in client ip link set docker0 up
}

lab_build_wan() {
    local addr
    lab_in wan ip addr add "$LAB_WAN_GW_ADDR/$LAB_WAN_PREFIXLEN" dev eth0
    lab_in wan ip link set eth0 up
    # One `ip` for all of the servers' addresses: each command through the guard costs time.
    for addr in "$LAB_WWW_ADDR" "$LAB_TRACKER_ADDR" "$LAB_AGENT_ADDR" "$LAB_RELAY_ADDR" \
        "$LAB_STUN_ADDR" "$LAB_STUN_ALT_ADDR" "$LAB_CALLBACK_ADDR" "$LAB_DNS_ADDR"; do
        echo "addr add $addr/32 dev lo"
    done | lab_in wan ip -batch -
    lab_in wan ip route add default via "$LAB_ROUTER_WAN_ADDR"
    # The tracker must answer every echo request of a check, however fast they come.
    lab_in wan sysctl -qw net.ipv4.icmp_ratelimit=0
}

lab_build_router() {
    lab_in router ip addr add "$(lab_router_lan_addr)/$LAB_LAN_PREFIXLEN" dev lan0
    lab_in router ip addr add "$(lab_router_wan_addr)" dev wan0
    lab_in router ip link set lan0 up
    lab_in router ip link set wan0 up
    lab_in router ip route add "$LAB_SERVER_NET" via "$(lab_router_next_hop)"
    lab_in router sysctl -qw net.ipv4.ip_forward=1
    if lab_igd_relayed; then
        lab_in router ip link add ext0 type bridge
        lab_in router ip addr add "$LAB_IGD_SHOWN_ADDR/32" dev ext0
        lab_in router ip link set ext0 up
    fi
    lab_write_router_ruleset >"$(lab_run_dir)/router.nft"
    lab_in router nft -f "$(lab_run_dir)/router.nft"
}

# The outer NAT (a second home router, or the ISP's carrier-grade NAT): it holds the uplink
# address the servers see, masquerades what comes from the home router and lets nothing in
# that it did not see go out. It knows nothing of the home router's UPnP mappings.
lab_build_outer() {
    [[ "$LAB_OUTER" == off ]] && return 0
    lab_in outer ip addr add "$(lab_outer_net_prefix).1/$LAB_OUTER_NET_PREFIXLEN" dev down0
    lab_in outer ip addr add "$LAB_ROUTER_WAN_ADDR/$LAB_WAN_PREFIXLEN" dev up0
    lab_in outer ip link set down0 up
    lab_in outer ip link set up0 up
    lab_in outer ip route add "$LAB_SERVER_NET" via "$LAB_WAN_GW_ADDR"
    lab_in outer sysctl -qw net.ipv4.ip_forward=1
    cat >"$(lab_run_dir)/outer.nft" <<NFT
table inet outer {
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname "down0" oifname "up0" accept
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        oifname "up0" masquerade
    }
}
NFT
    lab_in outer nft -f "$(lab_run_dir)/outer.nft"
}

# A home router's firewall: LAN out, answers back, NAT. The IGD daemon's nftables backend
# only adds rules to chains that must already exist: `miniupnpd` (forward),
# `prerouting_miniupnpd` and `postrouting_miniupnpd` (NAT) in table inet filter; without them
# every AddPortMapping fails with 501. Scenario rules live in a table of their own, ahead of it.
lab_write_router_ruleset() {
    local rule
    cat <<NFT
table inet filter {
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname { "lan0", "tun0" } oifname "wan0" accept
$(lab_router_inbound_rule)
        jump miniupnpd
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump postrouting_miniupnpd
$(lab_router_nat_rule)
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
}
table inet lab_scenario {
    chain forward {
        type filter hook forward priority -10; policy accept;
NFT
    for rule in "${LAB_FORWARD_RULES[@]}"; do
        echo "        $rule"
    done
    echo "    }"
    echo "}"
    lab_igd_relayed || return 0
    cat <<NFT
table ip lab_igd {
    chain prerouting {
        type nat hook prerouting priority -110; policy accept;
        iifname "lan0" ip daddr $LAB_ROUTER_LAN_ADDR tcp dport $LAB_UPNP_HTTP_PORT redirect to :$LAB_IGD_RELAY_PORT
    }
}
NFT
}

# Whether the IGD's HTTP port is relayed (see LAB_IGD_SHOWN_ADDR): UPnP behind an outer NAT.
lab_igd_relayed() {
    [[ "$LAB_OUTER" != off && "$LAB_UPNP" != off ]]
}

# The home router's NAT: masquerade keeps a connection's source port where it can, so one
# socket keeps its mapping for every destination (endpoint-independent); with random and
# fully-random every new destination gets a port of its own (address-and-port-dependent).
# Without NAT the LAN's public addresses are routed as they are.
lab_router_nat_rule() {
    case "$LAB_NAT" in
        masquerade) echo '        oifname "wan0" masquerade' ;;
        symmetric) echo '        oifname "wan0" masquerade random,fully-random' ;;
        none) ;;
    esac
}

# Without NAT nothing filters either: the servers reach the client's every port.
lab_router_inbound_rule() {
    [[ "$LAB_NAT" == none ]] && echo '        iifname "wan0" oifname "lan0" accept'
    return 0
}

lab_write_miniupnpd_conf() {
    local v1=no ext_ifname=wan0 secure_mode=yes
    [[ "$LAB_UPNP" == v1 ]] && v1=yes
    # Relayed, requests come from the router's own LAN address: secure mode would refuse them.
    lab_igd_relayed && ext_ifname=ext0 secure_mode=no
    cat <<CONF
ext_ifname=$ext_ifname
listening_ip=lan0
http_port=$LAB_UPNP_HTTP_PORT
enable_natpmp=no
enable_upnp=yes
secure_mode=$secure_mode
system_uptime=yes
notify_interval=60
clean_ruleset_interval=600
uuid=6c2b7e1a-77a0-4a55-9d1e-2d1a0c0f7700
friendly_name=LinkSurvey lab router
lease_file=$(lab_run_dir)/miniupnpd.leases
force_igd_desc_v1=$v1
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 $LAB_LAN_NET 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
}

lab_start_upnp() {
    [[ "$LAB_UPNP" == off ]] && return 0
    local run
    run=$(lab_run_dir)
    lab_write_miniupnpd_conf >"$run/miniupnpd.conf"
    # -d keeps it in the foreground (our PID, our log); -P keeps its pid file out of /var/run.
    lab_spawn router miniupnpd /usr/sbin/miniupnpd -d -f "$run/miniupnpd.conf" \
        -P "$run/miniupnpd.own.pid"
    lab_wait_listening router miniupnpd tcp sport = ":$LAB_UPNP_HTTP_PORT"
    lab_igd_relayed || return 0
    local outside
    outside=$(lab_router_wan_addr)
    lab_spawn router igd-relay python3 "$LAB_ROOT/lab/tools/igd_outside_address.py" \
        "$LAB_ROUTER_LAN_ADDR:$LAB_IGD_RELAY_PORT" "$LAB_ROUTER_LAN_ADDR:$LAB_UPNP_HTTP_PORT" \
        "${outside%/*}"
    lab_wait_listening router igd-relay tcp sport = ":$LAB_IGD_RELAY_PORT"
}

lab_start_servers() {
    local server
    server=$(lab_require_program linksurvey-server)
    local roles=(--home "$LAB_WWW_ADDR:80" --tracker "$LAB_TRACKER_ADDR:80"
        --agent "$LAB_AGENT_ADDR:80")
    [[ "$LAB_CALLBACK" == on ]] && roles+=(--callback "$LAB_CALLBACK_ADDR:$LAB_CALLBACK_PORT")
    if ((${#LAB_STATUS_DOWN[@]})); then
        lab_write_status_document >"$(lab_run_dir)/status.json"
        roles+=(--status-file "$(lab_run_dir)/status.json")
    fi
    if [[ "$LAB_RELAY" == server ]]; then
        roles+=(--relay "$LAB_RELAY_ADDR:8080" --relay-mode "$LAB_RELAY_MODE")
    else
        lab_spawn wan silent-relay "$(lab_require_program lab-silent-listener)" \
            --netns "$(lab_ns wan)" --prefix "$LAB_PREFIX" "$LAB_RELAY_ADDR:8080"
    fi
    lab_spawn wan server "$server" "${roles[@]}"
    lab_wait_listening wan server tcp src "$LAB_WWW_ADDR:80"
    lab_wait_listening wan server udp src "$LAB_TRACKER_ADDR:80"
    lab_wait_listening wan server tcp src "$LAB_AGENT_ADDR:80"
    if [[ "$LAB_RELAY" == server ]]; then
        lab_wait_listening wan server tcp src "$LAB_RELAY_ADDR:8080"
    else
        lab_wait_listening wan silent-relay tcp src "$LAB_RELAY_ADDR:8080"
    fi
    if [[ "$LAB_CALLBACK" == on ]]; then
        lab_wait_listening wan server tcp src "$LAB_CALLBACK_ADDR:$LAB_CALLBACK_PORT"
    fi
}

# The status document the home role serves in place of its own: every role of the vendor up
# but those the scenario names.
lab_write_status_document() {
    local role state sep=""
    printf '{"version":1,"roles":{'
    for role in home tracker agent relay stun callback; do
        state=up
        [[ " ${LAB_STATUS_DOWN[*]} " == *" $role "* ]] && state=down
        printf '%s"%s":"%s"' "$sep" "$role" "$state"
        sep=,
    done
    printf '}}\n'
}

# The STUN server: coturn's turnserver, STUN only, on two addresses and two ports so that it
# answers CHANGE-REQUEST and names its OTHER-ADDRESS (RFC 5780, on by itself with two
# listening addresses). No TURN, TCP or TLS listeners, no CLI, no configuration file of the
# host (-n), its log on standard output (our log file), its pid file in the run dir; it gives
# up root for nobody once its sockets are bound.
lab_start_stun() {
    [[ "$LAB_STUN" == off ]] && return 0
    local run
    run=$(lab_run_dir)
    [[ -x /usr/bin/turnserver ]] || lab_die "/usr/bin/turnserver is missing: run scripts/setup"
    lab_spawn wan turnserver /usr/bin/turnserver -n --stun-only --no-cli --no-tcp --no-tls \
        --no-dtls --listening-ip "$LAB_STUN_ADDR" --listening-ip "$LAB_STUN_ALT_ADDR" \
        --listening-port "$LAB_STUN_PORT" --alt-listening-port "$LAB_STUN_ALT_PORT" \
        --log-file stdout --simple-log --pidfile "$run/turnserver.own.pid" --userdb "$run/turndb" \
        --proc-user nobody --proc-group nogroup
    # It binds the four in turn: the last one, then all four in one look.
    lab_wait_listening wan turnserver udp src "$LAB_STUN_ALT_ADDR:$LAB_STUN_ALT_PORT" || return 1
    local bound addr port
    bound=$(lab_in wan ss -Hlun)
    for addr in "$LAB_STUN_ADDR" "$LAB_STUN_ALT_ADDR"; do
        for port in "$LAB_STUN_PORT" "$LAB_STUN_ALT_PORT"; do
            [[ "$bound" == *" $addr:$port "* ]] ||
                lab_wait_listening wan turnserver udp src "$addr:$port" || return 1
        done
    done
}

lab_write_client_files() {
    local dir name addr
    dir="/etc/netns/$(lab_ns client)"
    mkdir -p "$dir"
    {
        echo "127.0.0.1 localhost"
        echo "::1 localhost ip6-localhost ip6-loopback"
        for name in "${LAB_HOSTNAMES[@]}"; do
            case "$name" in
                www.*) addr=$LAB_WWW_ADDR ;;
                tracker.*) addr=$LAB_TRACKER_ADDR ;;
                agent.*) addr=$LAB_AGENT_ADDR ;;
                relay.*) addr=$LAB_RELAY_ADDR ;;
                stun.*) addr=$LAB_STUN_ADDR ;;
                callback.*) addr=$LAB_CALLBACK_ADDR ;;
            esac
            [[ " ${LAB_HOSTS_OMIT[*]} " == *" $name "* ]] && continue
            echo "$addr $name"
        done
    } >"$dir/hosts"
    {
        echo "nameserver $LAB_DNS_ADDR"
        echo "options timeout:1 attempts:1"
    } >"$dir/resolv.conf"
    # Only the hosts file and the lab's name server: a resolver daemon of the host (systemd-
    # resolved, mDNS) would look a missing name up on the real network.
    sed 's/^hosts:.*/hosts: files dns/' /etc/nsswitch.conf >"$dir/nsswitch.conf"
    grep -q '^hosts:' "$dir/nsswitch.conf" || echo "hosts: files dns" >>"$dir/nsswitch.conf"
}

lab_build_client() {
    lab_in client ip addr add "$(lab_client_lan_addr)/$LAB_LAN_PREFIXLEN" dev eth0
    lab_in client ip link set eth0 up
    # Lets an unprivileged ICMP datagram socket work, as on a desktop distribution.
    lab_in client sysctl -qw net.ipv4.ping_group_range="0 2147483647"
    lab_write_client_files
    case "$LAB_UPLINK" in
        lan) lab_in client ip route add default via "$(lab_router_lan_addr)" ;;
        tun) lab_build_tun_uplink ;;
        none) ;;
    esac
}

# Not LAN: a raw-IP point-to-point link (interface type 65534) carries the default route. The
# bridge helper holds a TUN device in each namespace and copies packets between them.
lab_build_tun_uplink() {
    lab_spawn router tunbridge "$(lab_require_program lab-tunbridge)" \
        --prefix "$LAB_PREFIX" --netns "$(lab_ns router)" --peer-netns "$(lab_ns client)" \
        --ifname tun0
    for _ in {1..100}; do
        if lab_in router ip link show tun0 &>/dev/null &&
            lab_in client ip link show tun0 &>/dev/null; then
            break
        fi
        lab_daemon_running tunbridge || break
        sleep 0.1
    done
    lab_in client ip link show tun0 &>/dev/null ||
        { sed 's/^/    /' "$(lab_run_dir)/tunbridge.log" >&2; lab_die "tun bridge did not start"; }
    lab_in router ip addr add "$LAB_TUN_ROUTER_ADDR" peer "$LAB_TUN_CLIENT_ADDR" dev tun0
    lab_in router ip link set tun0 up
    lab_in client ip addr add "$LAB_TUN_CLIENT_ADDR" peer "$LAB_TUN_ROUTER_ADDR" dev tun0
    lab_in client ip link set tun0 up
    lab_in client ip route add default dev tun0
}

lab_up() {
    local scenario="$1"
    lab_select_scenarios "$scenario"
    # glibc hands lookups to a running nscd, which resolves them in the host's network.
    [[ ! -S /var/run/nscd/socket ]] ||
        lab_die "nscd is running: lookups in the lab would reach the host's resolver"
    lab_down_quiet
    lab_build_namespaces
    lab_build_wan
    lab_build_outer
    lab_build_router
    lab_build_client
    lab_start_servers
    lab_start_stun
    lab_start_upnp
    echo "$scenario" >"$(lab_run_dir)/scenario"
}

# Idempotent: removes what this lab (this prefix) left behind, also after a crashed run.
lab_down_quiet() {
    local name ns nsid pid
    for name in tunbridge igd-relay miniupnpd turnserver server silent-relay; do
        lab_stop_daemon "$name"
    done
    for ns in $(lab_all_ns); do
        if [[ -e "/run/netns/$ns" ]]; then
            # Anything still running in our namespace was started by this lab: end it by PID.
            nsid=$(lab_ns_id "/run/netns/$ns")
            for pid in $(ip netns pids "$ns" 2>/dev/null); do
                lab_stop_pid "$pid" "$nsid"
            done
            ip netns del "$ns" 2>/dev/null || true
        fi
        rm -rf "/etc/netns/$ns"
    done
    rm -rf "$(lab_run_dir)"
}
