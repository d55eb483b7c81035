#!/usr/bin/env bash
# Three machines in their own network namespaces, joined by veth pairs to a
# bridge, each running `kivo-chat serve`: invite and join, a message written
# on one appears on the others, offline edits merge, a machine killed with
# SIGKILL in the middle of a sync converges after a restart, the third
# member reaches the second without the first, an attachment's blob is
# fetched and verified, and a reused code, a damaged code and a stranger are
# refused. A join code comes from the running serve through its control
# socket, or from the data directory when none runs; both work once.
#
# usage: sync_end_to_end.sh KIVO_CHAT KIVO_DOC
# Needs root and `ip netns`; skips (77) without them unless CI=true.
set -u
. "$(dirname "$0")/sync_test_lib.sh"

chat=$1
doc_tool=$2
tag=$$
hub=ksh$tag
work=$(mktemp -d /tmp/kivo-sync-e2e.XXXXXX)
declare -A pid
# Every instance's control socket, where `kivo-chat invite` finds a running
# serve (the socket is a file, so the namespaces do not separate them).
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

cleanup() {
    for name in "${!pid[@]}"; do kill -9 "${pid[$name]}" 2>/dev/null; done
    for n in a b c d; do ip netns del ks$n$tag 2>/dev/null; done
    ip netns del "$hub" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

need_netns
ip netns add "$hub" 2>/dev/null || skip "network namespaces are not available"
ip -n "$hub" link add br0 type bridge && ip -n "$hub" link set br0 up || fail "bridge"
number=1
for n in a b c d; do
    ns=ks$n$tag
    ip netns add "$ns" || fail "netns $ns"
    ip link add v$n$tag netns "$ns" type veth peer name h$n$tag netns "$hub" || fail "veth $n"
    ip -n "$ns" addr add 10.233.0.$number/24 dev v$n$tag
    ip -n "$ns" link set lo up
    ip -n "$ns" link set v$n$tag up
    ip -n "$hub" link set h$n$tag master br0
    ip -n "$hub" link set h$n$tag up
    number=$((number + 1))
    mkdir -p "$work/$n"
done

# start NAME: kivo-chat serve for machine NAME in its namespace; returns
# once it serves (a stop signal before that would find no handler yet).
start() {
    local before
    before=$(serving_count "$1")
    ip netns exec ks$1$tag env KIVO_CHAT_DATA="$work/$1" "$chat" serve 2>>"$work/$1.log" &
    pid[$1]=$!
    wait_for 20 started "$1" "${before:-0}" || fail "serve $1 did not start"
}
messages() { "$doc_tool" read "$(file_of "$1")" messages c_general 2>/dev/null; }
has_text() { messages "$1" | grep -q "\"text\":\"$2\""; }
count() { messages "$1" | wc -l; }
# say NAME TEXT...: writes messages into a stopped machine's document.
next_id=0
say() {
    local who=$1
    shift
    : >"$work/actions.jsonl"
    for text in "$@"; do
        next_id=$((next_id + 1))
        printf '{"SendMessage":{"channel":"c_general","id":"m_%032x","author":"u_%s","ts":1782477600,"text":"%s"}}\n' \
            "$next_id" "$who" "$text" >>"$work/actions.jsonl"
    done
    "$doc_tool" apply "$(file_of "$who")" <"$work/actions.jsonl" || fail "kivo-doc apply on $who"
}
unique() { [ "$(messages "$1" | grep -o '"id":"m_[0-9a-f]*"' | sort | uniq -d | wc -l)" = 0 ]; }
same_count() { [ "$(count "$1")" = "$(count "$2")" ] && [ "$(count "$1")" -gt 0 ]; }

# 1. A has a workspace; B joins it.
echo "step 1: A has a workspace; B joins it." >&2
"$doc_tool" seed "$(file_of a)" home u_a "Ada Lovelace" >/dev/null || fail "seed a"
say a "hello from A"
start a
wait_for 10 test -f "$work/a/sync-address.json" || fail "A published no address"
# With the address file hidden, only the running serve can make the code.
mv "$work/a/sync-address.json" "$work/a/address.hidden"
code=$(KIVO_CHAT_DATA="$work/a" "$chat" invite 2>"$work/invite.err") || fail "invite through A's socket"
mv "$work/a/address.hidden" "$work/a/sync-address.json"
first_code=$code
grep -q -- "${code#kivo-join:}" "$work/a.log" "$work/invite.err" && fail "the join code was logged"
"$doc_tool" seed "$(file_of b)" home u_b "Bob" >/dev/null || fail "seed b"
ip netns exec ksb$tag env KIVO_CHAT_DATA="$work/b" "$chat" join "$code" 2>>"$work/b.log" || fail "B could not join"
ls "$work/b/" | grep -q 'workspace.kivodoc.before-join' || fail "B kept no backup of its first-start workspace"
has_text b "hello from A" || fail "B did not take A's workspace"
start b

# 2. A message written on A appears on B.
echo "step 2: A message written on A appears on B." >&2
stop a
say a "live from A"
start a
wait_for 20 has_text b "live from A" || fail "A's message did not reach B"

# 3. Offline edits on both sides merge, nothing lost or doubled.
echo "step 3: Offline edits on both sides merge, nothing lost or doubled." >&2
stop a
stop b
say a "offline A1" "offline A2"
say b "offline B1"
start a
start b
wait_for 20 has_text a "offline B1" || fail "B's offline edit did not reach A"
wait_for 20 has_text b "offline A2" || fail "A's offline edits did not reach B"
wait_for 10 same_count a b || fail "A and B differ after merging"
unique a && unique b || fail "a message was doubled"

# 4. SIGKILL in the middle of a large sync, then a restart: converged.
echo "step 4: SIGKILL in the middle of a large sync, then a restart: converged." >&2
stop a
mapfile -t many < <(seq -f "bulk %g" 1 1500)
say a "${many[@]}"
start a
sleep 0.4
kill -9 "${pid[b]}"
wait "${pid[b]}" 2>/dev/null
unset "pid[b]"
start b
wait_for 60 same_count a b || fail "B did not converge after SIGKILL ($(count a) vs $(count b))"
unique b || fail "a message was doubled after SIGKILL"

# 5. A third member joins: the three form a mesh, so C reaches B directly.
echo "step 5: A third member joins; C and B connect directly." >&2
# With A stopped, invite makes the code from A's data directory.
stop a
code=$(KIVO_CHAT_DATA="$work/a" "$chat" invite 2>"$work/invite.err") || fail "invite without a running A"
grep -q -- "${code#kivo-join:}" "$work/invite.err" && fail "the join code was logged"
start a
ip netns exec ksc$tag env KIVO_CHAT_DATA="$work/c" "$chat" join "$code" 2>>"$work/c.log" || fail "C could not join"
start c
wait_for 20 grep -q "sync: 2 peers" "$work/c.log" || fail "C did not meet both A and B"
wait_for 20 grep -q "sync: 2 peers" "$work/b.log" || fail "B did not meet C"
c_node=$(grep -o '"node_id":"[0-9a-f]*"' "$work/c/sync-address.json" | cut -d'"' -f4)
grep -q "$c_node" "$work/b/sync-members.json" || fail "B did not record C as a member"
# With A down, C's message can only reach B over their own connection, and
# B must admit C after both restart.
stop a
stop b
stop c
say c "from C"
start b
start c
wait_for 20 has_text b "from C" || fail "C's message did not reach B directly"
start a
wait_for 20 has_text a "from C" || fail "C's message did not reach A"

# 6. A missing attachment arrives on the others and verifies.
echo "step 6: A missing attachment arrives on the others and verifies." >&2
blob="$work/picture.bin"
head -c 200000 /dev/urandom >"$blob"
id=$(sha256sum "$blob" | cut -d' ' -f1)
stop a
mkdir -p "$work/a/blobs/${id:0:2}"
cp "$blob" "$work/a/blobs/${id:0:2}/$id"
printf '{"SendMessage":{"channel":"c_general","id":"m_%032x","author":"u_a","ts":1782477600,"text":"a picture","attachment":{"File":{"name":"picture.bin","blob":"%s","size":200000}}}}\n' \
    "$((next_id + 1000000))" "$id" | "$doc_tool" apply "$(file_of a)" || fail "apply attachment"
start a
wait_for 20 test -f "$work/b/blobs/${id:0:2}/$id" || fail "the blob did not reach B"
[ "$(sha256sum "$work/b/blobs/${id:0:2}/$id" | cut -d' ' -f1)" = "$id" ] || fail "B stored other bytes"

# 7. Refusals: a reused code, a damaged code, a stranger.
echo "step 7: Refusals: a reused code, a damaged code, a stranger." >&2
# With no invitation open, A refuses anyone but members during the handshake.
out=$(ip netns exec ksd$tag env KIVO_CHAT_DATA="$work/d" "$chat" join "$code" 2>&1) && fail "a reused code was accepted"
echo "$out" | grep -q "no open invitation" || fail "no clear refusal without an open invitation: $out"
wait_for 5 grep -q "no invitation is open" "$work/a.log" || fail "A did not log the refusal at the handshake"
# With one open, a joiner gets as far as having its secret checked: the
# code A's serve made in step 1 was taken by B's join.
KIVO_CHAT_DATA="$work/a" "$chat" invite >/dev/null 2>&1 || fail "third invite"
out=$(ip netns exec ksd$tag env KIVO_CHAT_DATA="$work/d" "$chat" join "$first_code" 2>&1) && fail "a reused code was accepted"
echo "$out" | grep -q "already used" || fail "no clear refusal of a reused code: $out"
wait_for 5 grep -q "already used" "$work/a.log" || fail "A did not log the reused code"
bad="${code:0:20}$( [ "${code:20:1}" = A ] && echo B || echo A )${code:21}"
out=$(ip netns exec ksd$tag env KIVO_CHAT_DATA="$work/d" "$chat" join "$bad" 2>&1) && fail "a damaged code was accepted"
[ -n "$out" ] || fail "no message for a damaged code"
# The stranger lists A as a member, but A never invited it.
echo "{\"members\":[{\"node_id\":\"$(grep -o '"node_id":"[0-9a-f]*"' "$work/a/sync-address.json" | cut -d'"' -f4)\",\"addr\":$(python3 -c 'import json,sys; print(json.dumps(open(sys.argv[1]).read().strip()))' "$work/a/sync-address.json")}]}" >"$work/d/sync-members.json"
start d
wait_for 20 grep -q "not a member of this workspace" "$work/a.log" || fail "A did not refuse the stranger"
wait_for 20 grep -q "refused by the peer: not a member of this workspace" "$work/d.log" || fail "the stranger was not told"
[ "$(count d)" = 0 ] || fail "the stranger received messages"

for n in a b c d; do stop $n; done
for n in a b c; do grep -q "stopped" "$work/$n.log" || fail "$n did not log its stop"; done
echo "sync end to end: ok"
