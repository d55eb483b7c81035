# Shared set-up of the tests that run kivo-chat in a real X window; sourced.
# Gives: $work (removed at exit), chat_pid / xvfb_pid (ended at exit by PID),
# fail MESSAGE, require_tools TOOL..., wait_for SECONDS COMMAND...,
# start_xvfb (exports DISPLAY), start_chat (sets window), quit_chat.

work=$(mktemp -d)
xvfb_pid=
chat_pid=
cleanup() {
    [ -n "$chat_pid" ] && kill "$chat_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -f "$work/chat.log" ] && sed 's/^/  chat: /' "$work/chat.log" | tail -20
    exit 1
}

# Skips the test (exit 77) when a tool is missing; under CI=true, where every
# tool must be there, fails it instead.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 && continue
        [ "${CI:-}" = true ] && fail "$tool is not installed"
        echo "skip: $tool is not installed"
        exit 77
    done
}

# Polls a condition for up to $1 seconds of wall-clock time (a check that
# hangs counts against it); a loaded machine can be slow.
wait_for() {
    local end=$((SECONDS + $1))
    shift
    while ((SECONDS < end)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# A free display, reported by the server itself.
start_xvfb() {
    mkfifo "$work/display"
    Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    local number
    read -r -t 30 number <"$work/display" || fail "Xvfb did not start"
    export DISPLAY=":$number"
}

# Starts kivo-chat ($chat) and waits for its window, which it focuses and
# moves to the top left corner; $window is its X id.
window=
start_chat() {
    "$chat" >"$work/chat.log" 2>&1 &
    chat_pid=$!
    # The window class is the application id (the desktop entry's StartupWMClass).
    find_window() { window=$(xdotool search --onlyvisible --class '^dev\.kivo\.chat$' 2>/dev/null | head -1); [ -n "$window" ]; }
    wait_for 60 find_window || fail "no window appeared"
    # Give the first frames time to draw on a busy machine.
    sleep 2
    xdotool windowfocus --sync "$window" 2>/dev/null
    xdotool windowmove "$window" 0 0
    sleep 0.5
}

# Quits the window as the window manager would (the toolkit saves on the way
# out) and checks that it ended well.
quit_chat() {
    kill -TERM "$chat_pid"
    wait_for 60 bash -c "! kill -0 $chat_pid 2>/dev/null" || fail "kivo-chat did not quit"
    wait "$chat_pid"
    local status=$?
    chat_pid=
    [ "$status" -eq 0 ] || fail "kivo-chat exited with $status"
}
