# shellcheck shell=bash
# Sourced by the scripts that run Windows programs under Wine (scripts/test-windows,
# scripts/test-windows-install), as root: a network namespace made for the run with only
# loopback up, and a Wine prefix of its own carrying the mark that scripts/wine-in-netns asks
# for. Both go when the script exits, the prefix's wineserver stopped first. The script must
# not set traps of its own on EXIT, INT or TERM.
#
#   wine_session_start PROGRAM...   makes both, then starts one wineserver for the whole run
#                                   and runs each PROGRAM (a command line) under Wine first
#   wine_session_display=1          set before wine_session_start: an X server (Xvfb) starts
#                                   inside the namespace before Wine does, for the programs
#                                   that make windows, and is named to them
#   wine_session_hold_desktop       keeps one program open on Wine's desktop until the end
#   wine_run ARG...                 runs a Windows program under Wine in the namespace
#   in_wine_ns COMMAND...           runs any command in the namespace, Wine's variables set
#
# Wine's background programs (services.exe, winedevice.exe, the network driver host that the
# first socket or adapter query starts) live as long as the wineserver. Had a test started
# them, they would hold that test's output open and whoever reads it would wait for them; so
# the session starts them first (wineboot, ipconfig), their output thrown away.

wine_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
wineserver=/usr/lib/wine/wineserver
wine_ns=linksurvey-wine-$$
wine_prefix=
wine_xvfb_pid=
wine_holder_pid=
wine_session_display=

wine_session_cleanup() {
    if ip netns list | grep -qx "$wine_ns\( .*\)\?"; then
        # Stops this prefix's wineserver, and with it every Wine process of the prefix.
        if [[ -n "$wine_prefix" ]]; then
            ip netns exec "$wine_ns" env WINEPREFIX="$wine_prefix" "$wineserver" -k 2>/dev/null || true
        fi
        [[ -z "$wine_holder_pid" ]] || wait "$wine_holder_pid" 2>/dev/null || true
        if [[ -n "$wine_xvfb_pid" ]]; then
            kill "$wine_xvfb_pid" 2>/dev/null || true
            wait "$wine_xvfb_pid" 2>/dev/null || true
        fi
        ip netns del "$wine_ns"
    fi
    [[ -z "$wine_prefix" ]] || rm -rf "$wine_prefix"
}

in_wine_ns() {
    ip netns exec "$wine_ns" env LINKSURVEY_WINE_NETNS="$wine_ns" WINEPREFIX="$wine_prefix" \
        LINKSURVEY_WINE_DISPLAY="${LINKSURVEY_WINE_DISPLAY:-}" "$@"
}

wine_run() {
    in_wine_ns "$wine_scripts/wine-in-netns" "$@"
}

wine_session_start() {
    trap wine_session_cleanup EXIT
    trap 'exit 130' INT TERM
    wine_prefix=$(mktemp -d "${TMPDIR:-/tmp}/linksurvey-wine.XXXXXX")
    ip netns add "$wine_ns"
    ip -n "$wine_ns" link set lo up
    touch "$wine_prefix/.linksurvey-test-prefix"
    # Before the wineserver: Wine's desktop process, which wineboot starts, must find the display.
    [[ -z "$wine_session_display" ]] || wine_start_display

    in_wine_ns "$wineserver" -p
    local program
    for program in "$@"; do
        # shellcheck disable=SC2086 # the program's arguments
        if ! wine_run $program </dev/null >/dev/null 2>"$wine_prefix/start.log"; then
            cat "$wine_prefix/start.log" >&2
            exit 1
        fi
    done
}

wine_start_display() {
    # Xvfb runs inside the namespace (its abstract socket is the namespace's own), picks a free
    # display and names it on descriptor 3.
    command -v Xvfb >/dev/null || {
        echo "wine-session: Xvfb is missing; run scripts/setup" >&2
        exit 1
    }
    ip netns exec "$wine_ns" Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
        3>"$wine_prefix/display" 2>"$wine_prefix/xvfb.log" &
    wine_xvfb_pid=$!
    local _
    for _ in $(seq 100); do
        [[ -s "$wine_prefix/display" ]] && break
        sleep 0.1
    done
    [[ -s "$wine_prefix/display" ]] || {
        echo "wine-session: Xvfb did not start: $(cat "$wine_prefix/xvfb.log")" >&2
        exit 1
    }
    LINKSURVEY_WINE_DISPLAY=":$(head -n1 "$wine_prefix/display")"
    export LINKSURVEY_WINE_DISPLAY
}

wine_session_hold_desktop() {
    wine_run notepad.exe </dev/null >/dev/null 2>&1 &
    wine_holder_pid=$!
}
