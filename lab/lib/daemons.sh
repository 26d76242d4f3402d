# shellcheck shell=bash
# Daemons of the lab: started inside a node through the safety check with their stdio on a log
# file, recorded by PID together with the namespace they run in, and stopped by that PID only
# while it still lives in that namespace (a recycled PID is left alone). Sourced.

# lab_spawn NODE NAME COMMAND...: start a daemon in the background; its log is NAME.log.
lab_spawn() {
    local node="$1" name="$2"
    shift 2
    local ns run
    ns=$(lab_ns "$node")
    run=$(lab_run_dir)
    # `ip netns exec` and guard.sh both exec in place, so $! is the daemon's own PID.
    (exec ip netns exec "$ns" "$LAB_LIB/guard.sh" "$ns" "$@" </dev/null >"$run/$name.log" 2>&1) &
    echo "$! $(lab_ns_id "/run/netns/$ns")" >"$run/$name.pid"
}

lab_pid_alive_in() {  # pid nsid -> true when pid lives in that namespace
    [[ "$1" =~ ^[0-9]+$ ]] || return 1
    [[ "$(lab_ns_id "/proc/$1/ns/net")" == "$2" ]]
}

lab_stop_pid() {  # pid nsid
    local pid="$1" nsid="$2"
    lab_pid_alive_in "$pid" "$nsid" || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in {1..30}; do
        lab_pid_alive_in "$pid" "$nsid" || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

lab_stop_daemon() {  # NAME
    local file pid nsid
    file="$(lab_run_dir)/$1.pid"
    [[ -f "$file" ]] || return 0
    read -r pid nsid <"$file" || true
    lab_stop_pid "$pid" "$nsid"
    rm -f "$file"
}

lab_daemon_running() {  # NAME
    local file pid nsid
    file="$(lab_run_dir)/$1.pid"
    [[ -f "$file" ]] || return 1
    read -r pid nsid <"$file" || return 1
    lab_pid_alive_in "$pid" "$nsid"
}

# lab_wait_listening NODE NAME tcp|udp FILTER...: wait until a socket matching the ss(8) filter
# is bound; fail with the daemon's log when it died or did not bind within 10 s.
lab_wait_listening() {
    local node="$1" name="$2" proto="$3" flag
    shift 3
    [[ "$proto" == tcp ]] && flag=-Hltn || flag=-Hlun
    for _ in {1..100}; do
        if [[ -n "$(lab_in "$node" ss "$flag" "$@" 2>/dev/null)" ]]; then
            return 0
        fi
        lab_daemon_running "$name" || break
        sleep 0.1
    done
    lab_note "$name did not come up on $proto $*; its log:"
    sed 's/^/    /' "$(lab_run_dir)/$name.log" >&2 || true
    return 1
}
