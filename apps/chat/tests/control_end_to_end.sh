#!/bin/bash
# Drives a running kivo-chat window from outside through `kivo-chat ctl`:
# lists its resources, posts into a channel, reads the channel back, asks a
# second start to hand over to the running window, shows an agent's work
# record posted through the socket in a screenshot of the window, and checks
# after quitting that the post and the record are in the saved document. The window is never
# touched, so every answer comes from an idle window woken by the socket.
# Usage: control_end_to_end.sh KIVO_CHAT KIVO_DOC. Exit 77 means skipped;
# under CI=true a missing tool fails instead.
set -u
chat=$1
doc_tool=$2
. "$(dirname "$0")/window_test_lib.sh"
require_tools Xvfb python3 xdotool import compare
start_xvfb

# Private places for everything the window and the client look up.
export KIVO_CHAT_DATA="$work/data"
export HOME="$work/home" USER="You"
export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share"
mkdir -p "$KIVO_CHAT_DATA" "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Before the window runs, the client says there is no instance.
"$chat" ctl resources >/dev/null 2>"$work/none.err"
[ $? -eq 3 ] || fail "ctl without an instance did not exit 3: $(cat "$work/none.err")"

"$chat" >"$work/chat.log" 2>&1 &
chat_pid=$!
wait_for 60 "$chat" ctl --json resources >/dev/null 2>&1 || fail "the window never answered on its socket"

"$chat" ctl --json resources >"$work/resources.json" || fail "ctl resources failed"
python3 - "$work/resources.json" <<'PY' || fail "ctl resources does not list the channels"
import json, sys
answer = json.loads(open(sys.argv[1]).read().splitlines()[0])
def walk(nodes):
    for n in nodes:
        yield n
        yield from walk(n.get("children", []))
addresses = {n["address"] for n in walk(answer["resources"])}
for want in ("chat.channel:c_general", "chat.channel:c_lounge"):
    assert want in addresses, f"{want} missing from {sorted(addresses)}"
PY

"$chat" ctl invoke chat.channel:c_general post "hello from ctl" || fail "ctl invoke post failed"
"$chat" ctl --json read c_general --last 5 >"$work/read.json" || fail "ctl read failed"
grep -q '"hello from ctl"' "$work/read.json" || fail "the post is not among the channel's messages: $(cat "$work/read.json")"

# An agent answers a message and reports its work through the socket; the
# idle window shows the record under the message without being touched.
window=$(xdotool search --onlyvisible --class '^dev\.kivo\.chat$' 2>/dev/null | head -1)
[ -n "$window" ] || fail "no window to take a picture of"
# The message list only: the composer's caret may blink.
shot() {
    import -window "$window" -crop 900x560+330+70 +repage "$work/$1.png" 2>/dev/null || fail "import failed"
}
differing() { compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 | cut -d' ' -f1; }
agent_msg=m_0000000000000000000000000000a9e7
"$chat" ctl dispatch "{\"SendMessage\":{\"channel\":\"c_general\",\"id\":\"$agent_msg\",\"author\":\"u_helper\",\"ts\":1782477600,\"text\":\"Book the huddle for Thursday\"}}" ||
    fail "ctl dispatch SendMessage failed"
wait_for 10 bash -c "\"$chat\" ctl --json read c_general --last 5 | grep -q $agent_msg" || fail "the agent's message never arrived"
sleep 1
shot before
sleep 1
shot still
[ "$(differing before still)" = 0 ] || fail "the idle window changed by itself; the comparison below would mean nothing"
work_json='{"state":{"state":"doing","did":"booking the huddle","about":"Thursday 3pm"},"since":1782477600,"reasoning":{"route":"model","why":"the request names a day"},"trace":[{"id":"s1","sequence":1,"resource":"chat.channel:c_general","label":"Read the request","outcome":{"outcome":"applied"}}]}'
"$chat" ctl dispatch "{\"SetAgentWork\":{\"channel\":\"c_general\",\"msg\":\"$agent_msg\",\"work\":$work_json}}" ||
    fail "ctl dispatch SetAgentWork failed"
"$chat" ctl --json read c_general --last 5 >"$work/agent.json" || fail "ctl read after SetAgentWork failed"
grep -q '"booking the huddle"' "$work/agent.json" || fail "the work record is not on the message: $(cat "$work/agent.json")"
sleep 1
shot after
changed=$(differing before after)
[ "${changed:-0}" -gt 500 ] 2>/dev/null || fail "the window did not show the agent's work (only $changed pixels changed)"
[ -n "${KEEP_SHOTS:-}" ] && cp "$work/after.png" "$KEEP_SHOTS"

# An unknown address is an error with a non-zero status, and the window goes on.
"$chat" ctl invoke chat.channel:c_nowhere post "lost" 2>/dev/null && fail "invoke on a missing channel succeeded"
"$chat" ctl resource chat.channel:c_general >/dev/null || fail "the window stopped answering after an error"

# A second start hands over to the running window and leaves it running.
timeout 60 "$chat" >"$work/second.log" 2>&1
status=$?
[ "$status" -eq 0 ] || { cat "$work/second.log"; fail "a second start exited with $status"; }
kill -0 "$chat_pid" 2>/dev/null || fail "the first window died when a second one started"
"$chat" ctl resource chat.channel:c_general >/dev/null || fail "the window stopped answering after the hand-over"

quit_chat

file=$(ls "$KIVO_CHAT_DATA"/workspace.* 2>/dev/null | head -1)
[ -n "$file" ] || fail "kivo-chat wrote no workspace document in $KIVO_CHAT_DATA"
"$doc_tool" dump "$file" >"$work/dump.json" || fail "kivo-doc dump failed"
python3 - "$work/dump.json" <<'PY' || fail "the saved document does not hold the post"
import json, sys
doc = json.load(open(sys.argv[1]))
texts = [m.get("text") for m in doc.get("messages", {}).get("c_general", [])]
assert "hello from ctl" in texts, texts
PY
"$doc_tool" read "$file" messages c_general >"$work/saved.json" || fail "kivo-doc read failed"
grep -q '"booking the huddle"' "$work/saved.json" || fail "the saved document lost the agent's work record"
echo "ok"
