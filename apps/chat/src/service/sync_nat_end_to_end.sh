#!/usr/bin/env bash
# Sync across a masquerading NAT: machine A sits on a public link behind a
# router; machine B sits on a private link behind a NAT box whose nft rule
# masquerades everything it sends out, so A has no route to B's address and
# sees only the NAT box's. B joins A's workspace, both serve, messages cross
# live both ways (A's reach B over the connection B opened), and after B
# restarts (a new mapping on the NAT box) it reconnects and what it wrote
# offline arrives.
#
#   A 10.237.1.1 ── R (router) ── 10.237.2.1 NAT 10.238.0.1 ── 10.238.0.2 B
#
# usage: sync_nat_end_to_end.sh KIVO_CHAT KIVO_DOC
# Needs root, `ip netns` and nft; skips (77) without them unless CI=true.
set -u
. "$(dirname "$0")/sync_test_lib.sh"

chat=$1
doc_tool=$2
tag=$$
work=$(mktemp -d /tmp/kivo-sync-nat.XXXXXX)
declare -A pid

cleanup() {
    for name in "${!pid[@]}"; do kill -9 "${pid[$name]}" 2>/dev/null; done
    wait 2>/dev/null
    for n in a b r n; do ip netns del ksn$n$tag 2>/dev/null; done
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

need_netns nft
ip netns add ksnr$tag 2>/dev/null || skip "network namespaces are not available"
for n in a b n; do ip netns add ksn$n$tag || fail "netns $n"; done
for n in a b r n; do ip -n ksn$n$tag link set lo up; done

veth ksna$tag va$tag 10.237.1.1/24 ksnr$tag ra$tag 10.237.1.254/24
veth ksnn$tag o$tag 10.237.2.1/24 ksnr$tag rn$tag 10.237.2.254/24
veth ksnn$tag i$tag 10.238.0.1/24 ksnb$tag vb$tag 10.238.0.2/24
ip -n ksna$tag route add default via 10.237.1.254
ip -n ksnn$tag route add default via 10.237.2.254
ip -n ksnb$tag route add default via 10.238.0.1
ip netns exec ksnr$tag sysctl -qw net.ipv4.ip_forward=1
ip netns exec ksnn$tag sysctl -qw net.ipv4.ip_forward=1
ip netns exec ksnn$tag nft -f - <<EOF || fail "nft masquerade rule"
table ip kivo_nat {
    chain post {
        type nat hook postrouting priority srcnat; policy accept;
        oifname "o$tag" counter masquerade
    }
}
EOF
# The router, A's only way out, knows nothing of the private link: A cannot
# reach B's address, only the NAT box's.
ip -n ksnr$tag route get 10.238.0.2 >/dev/null 2>&1 && fail "the router has a route to B's private address"
masqueraded() {
    ip netns exec ksnn$tag nft list chain ip kivo_nat post | grep -o 'packets [0-9]*' | cut -d' ' -f2
}

mkdir -p "$work/a" "$work/b"
mkdir -m 0700 "$work/runtime"
in_ns() {
    local who=$1
    shift
    ip netns exec ksn$who$tag env KIVO_CHAT_DATA="$work/$who" XDG_RUNTIME_DIR="$work/runtime" "$@"
}
ctl() {
    local who=$1
    shift
    env KIVO_CHAT_DATA="$work/$who" XDG_RUNTIME_DIR="$work/runtime" "$chat" ctl "$@"
}
start() {
    local before
    before=$(serving_count "$1")
    # Started directly, not through a function, so that $! is the serve.
    ip netns exec ksn$1$tag env KIVO_CHAT_DATA="$work/$1" XDG_RUNTIME_DIR="$work/runtime" "$chat" serve \
        2>>"$work/$1.log" &
    pid[$1]=$!
    wait_for 20 started "$1" "${before:-0}" || fail "serve $1 did not start"
    wait_for 20 ctl "$1" resources >/dev/null 2>&1 || fail "serve $1 did not answer on its control socket"
}
has_text() { "$doc_tool" read "$(file_of "$1")" messages c_general 2>/dev/null | grep -q "\"text\":\"$2\""; }
next=0
post() {
    next=$((next + 1))
    ctl "$1" dispatch "$(printf '{"SendMessage":{"channel":"c_general","id":"m_%032x","author":"u_%s","ts":1782477600,"text":"%s"}}' \
        "$next" "$1" "$2")" >/dev/null || fail "posting on $1 failed"
}
say_offline() {
    next=$((next + 1))
    printf '{"SendMessage":{"channel":"c_general","id":"m_%032x","author":"u_%s","ts":1782477600,"text":"%s"}}\n' \
        "$next" "$1" "$2" | "$doc_tool" apply "$(file_of "$1")" || fail "kivo-doc apply on $1"
}

echo "step 1: B joins A's workspace from behind the NAT." >&2
"$doc_tool" seed "$(file_of a)" home u_a "Ada Lovelace" >/dev/null || fail "seed a"
say_offline a "hello across the NAT"
start a
wait_for 10 test -f "$work/a/sync-address.json" || fail "A published no address"
code=$(env KIVO_CHAT_DATA="$work/a" "$chat" invite 2>/dev/null) || fail "invite"
in_ns b "$chat" join "$code" 2>>"$work/b.log" || fail "B could not join from behind the NAT"
has_text b "hello across the NAT" || fail "B did not take A's workspace"
[ "$(masqueraded)" -gt 0 ] || fail "the join did not go through the masquerade rule"

echo "step 2: both serve; B reaches A, and messages cross live both ways." >&2
start b
wait_for 30 grep -q "sync: 1 peer" "$work/b.log" || fail "B did not reach A"
wait_for 30 grep -q "sync: 1 peer" "$work/a.log" || fail "A does not count B as a peer"
post a "live from A"
wait_for 20 has_text b "live from A" || fail "A's message did not reach B behind the NAT"
post b "live from B"
wait_for 20 has_text a "live from B" || fail "B's message did not reach A"

echo "step 3: B restarts behind the NAT (a new mapping) and catches up." >&2
stop b
post a "while B was away"
say_offline b "written offline on B"
start b
wait_for 30 has_text a "written offline on B" || fail "B's offline message did not reach A after restarting"
wait_for 30 has_text b "while B was away" || fail "B did not catch up after restarting"

stop a
stop b
echo "sync across a masquerading NAT: ok"
