#!/usr/bin/env bash
# Two people on two machines: a kivo-chat window (under its own Xvfb) and a
# `kivo-chat serve`, each in a network namespace of its own joined by a veth
# pair. The window's machine joins the server's workspace; both chat live
# through their control sockets; the window hands out a join code through
# its socket and a new machine joins with it; each sees the other present; a picture
# shared on the server arrives in the window verified; the server goes
# offline while both sides write, and after it returns nothing is lost and
# nothing is doubled, in the running window and in its saved document.
#
# usage: sync_window_end_to_end.sh KIVO_CHAT KIVO_DOC
# Needs root, `ip netns`, Xvfb and dbus-daemon; skips (77) without them unless CI=true.
set -u
. "$(dirname "$0")/sync_test_lib.sh"

chat=$1
doc_tool=$2
tag=$$
work=$(mktemp -d /tmp/kivo-sync-window.XXXXXX)
xvfb_pid=
declare -A pid

cleanup() {
    for name in "${!pid[@]}"; do kill -9 "${pid[$name]}" 2>/dev/null; done
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    for n in s w; do ip netns del ksw$n$tag 2>/dev/null; done
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

need_netns Xvfb dbus-daemon python3
ip netns add kswss$tag 2>/dev/null || skip "network namespaces are not available"
ip netns del kswss$tag
ip netns add ksws$tag || fail "netns s"
ip netns add ksww$tag || fail "netns w"
veth ksws$tag vs$tag 10.236.0.1/24 ksww$tag vw$tag 10.236.0.2/24
for n in s w; do ip -n ksw$n$tag link set lo up; done
mkdir -p "$work/s" "$work/w" "$work/home" "$work/config" "$work/share"
mkdir -m 0700 "$work/runtime-s" "$work/runtime-w"

# Each machine's own environment; the control client finds each instance by
# its data directory, from outside the namespaces (the socket is a file).
on() {
    local who=$1
    shift
    env KIVO_CHAT_DATA="$work/$who" XDG_RUNTIME_DIR="$work/runtime-$who" HOME="$work/home" \
        XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" "$@"
}
in_ns() {
    local who=$1
    shift
    ip netns exec ksw$who$tag env KIVO_CHAT_DATA="$work/$who" XDG_RUNTIME_DIR="$work/runtime-$who" \
        HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" "$@"
}
start_serve() {
    local before
    before=$(serving_count s)
    # Started directly, not through a function, so that $! is the serve.
    ip netns exec ksws$tag env KIVO_CHAT_DATA="$work/s" XDG_RUNTIME_DIR="$work/runtime-s" HOME="$work/home" \
        XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" "$chat" serve 2>>"$work/s.log" &
    pid[s]=$!
    wait_for 20 started s "${before:-0}" || fail "serve did not start"
    wait_for 20 on s "$chat" ctl resources >/dev/null 2>&1 || fail "serve did not answer on its control socket"
}
read_on() { on "$1" "$chat" ctl --json read c_general --last 500 2>/dev/null; }
has() { read_on "$1" | grep -q "\"text\":\"$2\""; }
# Message ids are counted here, not in a command substitution (whose
# subshell would forget the count).
next=0
next_id() {
    next=$((next + 1))
    id=$(printf 'm_%032x' "$next")
}
post() {
    next_id
    on "$1" "$chat" ctl dispatch \
        "{\"SendMessage\":{\"channel\":\"c_general\",\"id\":\"$id\",\"author\":\"u_$1\",\"ts\":1782477600,\"text\":\"$2\"}}" \
        >/dev/null || fail "posting on $1 failed"
}
ids_unique() { [ "$(read_on "$1" | grep -o '"id":"m_[0-9a-f]*"' | sort | uniq -d | wc -l)" = 0 ]; }
echo "step 1: the server has a workspace; the window's machine joins it." >&2
"$doc_tool" seed "$(file_of s)" home u_s "Sam Server" >/dev/null || fail "seed s"
start_serve
post s "hello from the server"
wait_for 10 test -f "$work/s/sync-address.json" || fail "the server published no address"
code=$(on s "$chat" invite 2>/dev/null) || fail "invite"
in_ns w "$chat" join "$code" 2>>"$work/w.log" || fail "the window's machine could not join"

echo "step 2: the window starts on the joined workspace and meets the server." >&2
mkfifo "$work/display"
ip netns exec ksww$tag Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 30 number <"$work/display" || fail "Xvfb did not start"
start_session_bus
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
ip netns exec ksww$tag env KIVO_CHAT_DATA="$work/w" XDG_RUNTIME_DIR="$work/runtime-w" HOME="$work/home" \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" DISPLAY=":$number" USER=Wendy \
    DBUS_SESSION_BUS_ADDRESS="$session_bus" "$chat" \
    >>"$work/w.log" 2>&1 &
pid[w]=$!
wait_for 60 on w "$chat" ctl resources >/dev/null 2>&1 || fail "the window never answered on its socket"
wait_for 20 has w "hello from the server" || fail "the window does not show the server's message"
# The window draws its peer count rather than logging it; the server logs its own.
# The last peer count a machine logged ("1 peer", "offline" ...).
last_status() { grep -E 'sync: ([0-9]+ peers?|offline)$' "$work/$1.log" | tail -n 1 | sed 's/.*sync: //'; }
counts_one() { [ "$(last_status s)" = "1 peer" ]; }
wait_for 20 counts_one ||
    fail "the server does not count the window as a peer"

echo "step 3: chat both ways, live." >&2
post w "hi from the window"
wait_for 20 has s "hi from the window" || fail "the window's message did not reach the server"
post s "server answers"
wait_for 20 has w "server answers" || fail "the server's answer did not reach the window"

echo "step 3b: the running window makes a join code; a new machine joins with it." >&2
# With the address file hidden, only the running window can make the code.
mv "$work/w/sync-address.json" "$work/w/address.hidden"
code=$(on w "$chat" invite 2>"$work/invite.err") || fail "invite through the window's socket"
mv "$work/w/address.hidden" "$work/w/sync-address.json"
grep -q -- "${code#kivo-join:}" "$work/w.log" "$work/invite.err" && fail "the join code was logged"
mkdir -p "$work/x"
ip netns exec ksws$tag env KIVO_CHAT_DATA="$work/x" "$chat" join "$code" 2>>"$work/x.log" ||
    fail "a new machine could not join with the window's code"

echo "step 4: presence: the server sees the window's person online." >&2
# The window writes its person (named after the login) as online.
wendy_online() { "$doc_tool" read "$(file_of s)" people 2>/dev/null | grep '"name":"Wendy"' | grep -q '"status":"online"'; }
wait_for 20 wendy_online || fail "the server does not see the window's person online"

echo "step 5: a picture shared on the server arrives in the window, verified." >&2
python3 - "$work/picture.png" <<'PY'
import struct, sys, zlib
w, h = 64, 48
rows = b"".join(b"\x00" + b"".join(bytes((x * 4 % 256, y * 5 % 256, 160)) for x in range(w)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
blob=$(sha256sum "$work/picture.png" | cut -d' ' -f1)
mkdir -p "$work/s/blobs/${blob:0:2}"
cp "$work/picture.png" "$work/s/blobs/${blob:0:2}/$blob"
next_id
on s "$chat" ctl dispatch "{\"SendMessage\":{\"channel\":\"c_general\",\"id\":\"$id\",\"author\":\"u_s\",\"ts\":1782477600,\"text\":\"the mock\",\"attachment\":{\"Image\":{\"name\":\"mock.png\",\"blob\":\"$blob\",\"w\":64,\"h\":48}}}}" \
    >/dev/null || fail "sharing the picture on the server failed"
wait_for 20 has w "the mock" || fail "the picture's message did not reach the window"
wait_for 30 test -f "$work/w/blobs/${blob:0:2}/$blob" || fail "the picture did not reach the window"
[ "$(sha256sum "$work/w/blobs/${blob:0:2}/$blob" | cut -d' ' -f1)" = "$blob" ] || fail "the window stored other bytes"

echo "step 6: the server goes offline; both write; it comes back." >&2
stop s
post w "offline window 1"
post w "offline window 2"
next_id
printf '{"SendMessage":{"channel":"c_general","id":"%s","author":"u_s","ts":1782477600,"text":"offline server"}}\n' \
    "$id" | "$doc_tool" apply "$(file_of s)" || fail "writing on the stopped server"
start_serve
wait_for 30 has w "offline server" || fail "the server's offline message did not reach the window"
wait_for 30 has s "offline window 2" || fail "the window's offline messages did not reach the server"
has s "offline window 1" || fail "the server lost the window's first offline message"
same() { [ "$(read_on s | wc -l)" -gt 0 ] && [ "$(read_on s | grep -o '"id":"m_[0-9a-f]*"' | sort)" = "$(read_on w | grep -o '"id":"m_[0-9a-f]*"' | sort)" ]; }
wait_for 20 same || fail "the window and the server hold different messages"
ids_unique w && ids_unique s || fail "a message was doubled"

echo "step 7: the window quits; its saved document holds everything once." >&2
kill -TERM "${pid[w]}"
wait "${pid[w]}" || fail "the window did not quit cleanly"
unset "pid[w]"
"$doc_tool" read "$(file_of w)" messages c_general >"$work/w-saved.jsonl" || fail "kivo-doc read of the window's file"
for text in "hello from the server" "hi from the window" "server answers" "the mock" "offline window 1" \
    "offline window 2" "offline server"; do
    grep -q "\"text\":\"$text\"" "$work/w-saved.jsonl" || fail "the window's saved document lost \"$text\""
done
[ "$(grep -o '"id":"m_[0-9a-f]*"' "$work/w-saved.jsonl" | sort | uniq -d | wc -l)" = 0 ] ||
    fail "the window's saved document doubles a message"
stop s
echo "sync between a window and a server: ok"
