#!/bin/bash
# A screen reader's view of kivo-chat: a private session bus with the AT-SPI
# bus launcher, a real window under Xvfb, and atspi_test.py driving it
# through pyatspi. The instance that may write sends a message, moves the
# focus with Tab and invokes a context-menu item; the document is checked
# with kivo-doc. Then a view-only instance on the same document must ignore
# the same write actions.
# Usage: atspi_test.sh KIVO_CHAT KIVO_DOC. Exit 77 means skipped (never
# under CI=true, where a missing tool fails the test).
set -u
chat=$1
doc_tool=$2
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher

missing=
for tool in Xvfb xdotool dbus-run-session dbus-send; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
[ -x "$launcher" ] || missing="$missing at-spi-bus-launcher"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || missing="$missing python3-pyatspi"
if [ -n "$missing" ]; then
    if [ "${CI:-}" = "true" ]; then
        echo "FAIL: missing$missing (scripts/install-deps installs them)"
        exit 1
    fi
    echo "skip: missing$missing"
    exit 77
fi

# Everything below runs inside a private session bus of its own.
if [ -z "${KIVO_ATSPI_TEST_BUS:-}" ]; then
    exec dbus-run-session -- env KIVO_ATSPI_TEST_BUS=1 bash "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do
        [ -s "$log" ] && sed "s|^|  $(basename "$log"): |" "$log" | tail -15
    done
    exit 1
}

# Polls a command for up to $1 seconds; a loaded machine can be slow.
poll() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 number <"$work/display" || fail "Xvfb did not start"
export DISPLAY=":$number"

# Private homes, so nothing of the machine's user is read or written.
export HOME="$work/home" USER="You"
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share"
export XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export KIVO_CHAT_DATA="$work/data"
mkdir -p "$KIVO_CHAT_DATA"
# As in the other window tests: the X11 and OpenGL stack SDL loads keeps
# allocations LSan cannot attribute; our own leaks are checked by unit tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# The accessibility bus, enabled as a screen reader's session would have it.
"$launcher" --launch-immediately --a11y=1 --screen-reader=1 >"$work/launcher.log" 2>&1 &
pids+=($!)
a11y_bus_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"
}
poll 30 a11y_bus_up || fail "the AT-SPI bus launcher did not start"

# Runs kivo-chat, then one phase of atspi_test.py against it, then quits it
# as the window manager would so that the document is saved.
run_phase() {
    local phase=$1 text=$2
    "$chat" >"$work/chat-$phase.log" 2>&1 &
    local pid=$!
    pids+=($pid)
    /usr/bin/python3 "$here/atspi_test.py" "$phase" "$pid" "$text" >"$work/py-$phase.log" 2>&1
    local status=$?
    cat "$work/py-$phase.log"
    [ $status -eq 0 ] || fail "the $phase phase failed"
    kill -TERM "$pid"
    poll 60 bash -c "! kill -0 $pid 2>/dev/null" || fail "kivo-chat did not quit"
    wait "$pid" || fail "kivo-chat exited with $?"
}

sent="Read aloud by a screen reader"
run_phase write "$sent"
KIVO_CHAT_ACCESS=read run_phase view ""

file=$(ls "$KIVO_CHAT_DATA"/workspace.* 2>/dev/null | head -1)
[ -n "$file" ] || fail "kivo-chat wrote no workspace document"
"$doc_tool" dump "$file" >"$work/dump.json" || fail "kivo-doc dump failed"
/usr/bin/python3 - "$work/dump.json" "$sent" <<'PY' || fail "the document does not hold what was done"
import json, sys
doc = json.load(open(sys.argv[1]))
texts = [m.get("text") for channel in doc.get("messages", {}).values() for m in channel]
assert texts.count(sys.argv[2]) == 1, texts
print("ok: the document holds the message sent through AT-SPI")
PY
