# Helpers shared by the sync end-to-end scripts (sourced). The script sets
# `work` (its folder) before calling them.

# skip REASON: exit 77 (skipped), or fail under CI=true where every tool
# must be there.
skip() {
    if [ "${CI:-}" = "true" ]; then
        echo "FAIL: $1" >&2
        exit 1
    fi
    echo "SKIP: $1" >&2
    exit 77
}

# need_netns TOOL...: root, ip and every TOOL, or the test is skipped
# (failed under CI=true).
need_netns() {
    [ "$(id -u)" = 0 ] || skip "needs root for network namespaces"
    local tool
    for tool in ip "$@"; do
        command -v "$tool" >/dev/null || skip "needs $tool"
    done
}

# fail REASON: prints it and the end of every machine's log.
fail() {
    echo "FAIL: $1" >&2
    for f in "$work"/*.log; do
        [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
    done
    exit 1
}

# wait_for SECONDS COMMAND...: polls until the command succeeds, for at most
# SECONDS of wall-clock time (a command that hangs counts against it).
wait_for() {
    local end=$((SECONDS + $1))
    shift
    while ((SECONDS < end)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# start_session_bus: a private session bus at $work/bus, its address in
# $session_bus, for a window to be given (a window's toolkit talks to one,
# and without one libdbus forks a launcher of its own from a threaded
# process). Its PID goes into pid[bus], so the script's cleanup ends it with
# the machines.
start_session_bus() {
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" >"$work/bus.log" 2>&1 &
    pid[bus]=$!
    wait_for 10 test -S "$work/bus" || fail "the session bus did not start"
    session_bus="unix:path=$work/bus"
}

# veth NS1 DEV1 ADDR1 NS2 DEV2 ADDR2: a veth pair between two network
# namespaces, each end addressed and up.
veth() {
    ip link add "$2" netns "$1" type veth peer name "$5" netns "$4" || fail "veth $2"
    ip -n "$1" addr add "$3" dev "$2"
    ip -n "$4" addr add "$6" dev "$5"
    ip -n "$1" link set "$2" up
    ip -n "$4" link set "$5" up
}

# How often machine NAME logged that it serves; more than N yet?
serving_count() { grep -c "serving" "$work/$1.log" 2>/dev/null || true; }
started() { [ "$(serving_count "$1")" -gt "$2" ]; }

# stop NAME: SIGTERM to its serve (pid[NAME]), which must exit cleanly.
stop() {
    kill -TERM "${pid[$1]}"
    wait "${pid[$1]}" || fail "serve $1 did not stop cleanly"
    unset "pid[$1]"
}

file_of() { echo "$work/$1/workspace.kivodoc"; }
