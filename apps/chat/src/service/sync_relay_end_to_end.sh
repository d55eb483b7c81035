#!/usr/bin/env bash
# Two machines with no route to each other, each reaching a TURN relay
# (coturn, started here and ended by PID) in a third network namespace: B
# joins A's workspace through the relay, and messages written on either
# side reach the other through it.
#
# usage: sync_relay_end_to_end.sh KIVO_CHAT KIVO_DOC
# Needs root, `ip netns` and coturn; skips (77) without them unless CI=true.
set -u
. "$(dirname "$0")/sync_test_lib.sh"

chat=$1
doc_tool=$2
tag=$$
work=$(mktemp -d /tmp/kivo-sync-relay.XXXXXX)
turn_pid=
declare -A pid

cleanup() {
    for name in "${!pid[@]}"; do kill -9 "${pid[$name]}" 2>/dev/null; done
    [ -n "$turn_pid" ] && kill -9 "$turn_pid" 2>/dev/null
    for n in a b r; do ip netns del ksr$n$tag 2>/dev/null; done
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

need_netns turnserver
ip netns add ksrr$tag 2>/dev/null || skip "network namespaces are not available"
ip netns add ksra$tag || fail "netns a"
ip netns add ksrb$tag || fail "netns b"
for n in a b r; do ip -n ksr$n$tag link set lo up; done
# A and B reach the relay R on links of their own; R forwards nothing.
veth ksra$tag va$tag 10.234.1.1/24 ksrr$tag ra$tag 10.234.1.2/24
veth ksrb$tag vb$tag 10.234.2.1/24 ksrr$tag rb$tag 10.234.2.2/24
ip netns exec ksrr$tag sysctl -qw net.ipv4.ip_forward=0
# Asked of the routing table: ping is not installed everywhere, and a
# missing ping would pass this check silently.
ip -n ksrb$tag route get 10.234.1.1 >/dev/null 2>&1 && fail "B has a route to A"

cat >"$work/turnserver.conf" <<EOF
listening-port=3478
listening-ip=10.234.1.2
listening-ip=10.234.2.2
relay-ip=10.234.1.2
lt-cred-mech
user=alice:wonderland
realm=kivo.test
no-tls
no-dtls
no-cli
no-rfc5780
no-stun-backward-compatibility
userdb=$work/turndb
pidfile=$work/turnserver.pid
log-file=stdout
simple-log
min-port=49160
max-port=49400
EOF
ip netns exec ksrr$tag turnserver -c "$work/turnserver.conf" >"$work/turn.out" 2>&1 &
turn_pid=$!
sleep 1
kill -0 "$turn_pid" 2>/dev/null || fail "coturn did not start: $(tail -n 5 "$work/turn.out")"

# Each machine uses the relay at the address its own link reaches.
turn_of() { [ "$1" = a ] && echo "turn:10.234.1.2:3478 alice wonderland" || echo "turn:10.234.2.2:3478 alice wonderland"; }
run_in() {
    local who=$1
    shift
    ip netns exec ksr$who$tag env KIVO_CHAT_DATA="$work/$who" KIVO_CHAT_TURN="$(turn_of "$who")" "$@"
}
start() {
    local before
    before=$(serving_count "$1")
    ip netns exec ksr$1$tag env KIVO_CHAT_DATA="$work/$1" KIVO_CHAT_TURN="$(turn_of "$1")" "$chat" serve \
        2>>"$work/$1.log" &
    pid[$1]=$!
    wait_for 30 started "$1" "${before:-0}" || fail "serve $1 did not start"
}
has_text() { "$doc_tool" read "$(file_of "$1")" messages c_general 2>/dev/null | grep -q "\"text\":\"$2\""; }
next_id=0
say() {
    next_id=$((next_id + 1))
    printf '{"SendMessage":{"channel":"c_general","id":"m_%032x","author":"u_%s","ts":1782477600,"text":"%s"}}\n' \
        "$next_id" "$1" "$2" | "$doc_tool" apply "$(file_of "$1")" || fail "kivo-doc apply on $1"
}
mkdir -p "$work/a" "$work/b"

echo "step 1: A serves with an allocation on the relay; B joins through it." >&2
"$doc_tool" seed "$(file_of a)" home u_a "Ada Lovelace" >/dev/null || fail "seed a"
say a "hello through the relay"
start a
wait_for 10 grep -q "sync: relay allocated" "$work/a.log" || fail "A got no relay allocation"
grep -q '"relay_addresses":\["10.234.1.2:' "$work/a/sync-address.json" || fail "A's address names no relayed address"
code=$(KIVO_CHAT_DATA="$work/a" "$chat" invite 2>/dev/null) || fail "invite"
"$doc_tool" seed "$(file_of b)" home u_b "Bob" >/dev/null || fail "seed b"
run_in b "$chat" join "$code" 2>>"$work/b.log" || fail "B could not join through the relay"
has_text b "hello through the relay" || fail "B did not take A's workspace"

echo "step 2: both serve; messages cross the relay both ways." >&2
start b
wait_for 30 grep -q "sync: 1 peer" "$work/b.log" || fail "B did not reach A through the relay"
stop a
say a "from A"
start a
wait_for 30 has_text b "from A" || fail "A's message did not reach B"
stop b
say b "from B"
start b
wait_for 30 has_text a "from B" || fail "B's message did not reach A"

stop a
stop b
echo "sync through a relay: ok"
