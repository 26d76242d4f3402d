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
    for node in client router wan; do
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
    ip -n "$(lab_ns wan)" link add eth0 type veth peer name wan0 netns "$(lab_ns router)"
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
    for addr in "$LAB_WWW_ADDR" "$LAB_TRACKER_ADDR" "$LAB_AGENT_ADDR" "$LAB_RELAY_ADDR" \
        "$LAB_DNS_ADDR"; do
        lab_in wan ip addr add "$addr/32" dev lo
    done
    lab_in wan ip route add default via "$LAB_ROUTER_WAN_ADDR"
    # The tracker must answer every echo request of a check, however fast they come.
    lab_in wan sysctl -qw net.ipv4.icmp_ratelimit=0
}

lab_build_router() {
    lab_in router ip addr add "$LAB_ROUTER_LAN_ADDR/$LAB_LAN_PREFIXLEN" dev lan0
    lab_in router ip addr add "$LAB_ROUTER_WAN_ADDR/$LAB_WAN_PREFIXLEN" dev wan0
    lab_in router ip link set lan0 up
    lab_in router ip link set wan0 up
    lab_in router ip route add "$LAB_SERVER_NET" via "$LAB_WAN_GW_ADDR"
    lab_in router sysctl -qw net.ipv4.ip_forward=1
    lab_write_router_ruleset >"$(lab_run_dir)/router.nft"
    lab_in router nft -f "$(lab_run_dir)/router.nft"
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
        oifname "wan0" masquerade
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
}

lab_write_miniupnpd_conf() {
    local v1=no
    [[ "$LAB_UPNP" == v1 ]] && v1=yes
    cat <<CONF
ext_ifname=wan0
listening_ip=lan0
http_port=$LAB_UPNP_HTTP_PORT
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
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
}

lab_start_servers() {
    local server
    server=$(lab_require_program linksurvey-server)
    local roles=(--home "$LAB_WWW_ADDR:80" --tracker "$LAB_TRACKER_ADDR:80"
        --agent "$LAB_AGENT_ADDR:80")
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
    lab_in client ip addr add "$LAB_CLIENT_LAN_ADDR/$LAB_LAN_PREFIXLEN" dev eth0
    lab_in client ip link set eth0 up
    # Lets an unprivileged ICMP datagram socket work, as on a desktop distribution.
    lab_in client sysctl -qw net.ipv4.ping_group_range="0 2147483647"
    lab_write_client_files
    case "$LAB_UPLINK" in
        lan) lab_in client ip route add default via "$LAB_ROUTER_LAN_ADDR" ;;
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
    lab_build_router
    lab_build_client
    lab_start_servers
    lab_start_upnp
    echo "$scenario" >"$(lab_run_dir)/scenario"
}

# Idempotent: removes what this lab (this prefix) left behind, also after a crashed run.
lab_down_quiet() {
    local name ns nsid pid
    for name in tunbridge miniupnpd server silent-relay; do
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
