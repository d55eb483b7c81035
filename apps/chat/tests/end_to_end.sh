#!/bin/bash
# Drives kivo-chat in a real X window: sends a message with a mention,
# replies in its thread, edits the message with ArrowUp, finds it with the
# search palette, quits, and checks the saved workspace document.
# Usage: end_to_end.sh KIVO_CHAT KIVO_DOC. Exit 77 means skipped.
set -u
chat=$1
doc_tool=$2
. "$(dirname "$0")/window_test_lib.sh"
require_tools Xvfb xdotool python3
start_xvfb

export KIVO_CHAT_DATA="$work/data"
# The local person is named after the login when no identity is configured.
export HOME="$work/home" USER="You"
mkdir -p "$HOME"
# In the sanitizer build the X11 and OpenGL driver stack that SDL loads keeps
# allocations past exit in libraries it has already unloaded, which LSan can
# neither name nor suppress. Leaks in our own code are checked by the unit tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mkdir -p "$KIVO_CHAT_DATA"
start_chat

key() { xdotool key --clearmodifiers --delay 150 "$@"; sleep 0.6; }
type_text() { xdotool type --delay 60 "$1"; sleep 0.8; }

# 1. The main composer is active from the start: type and send.
type_text "Kickoff notes for @You tomorrow"
key Return
# 2. Double-click the message (the first row under the header) to open its
#    thread; the thread composer then has the focus.
xdotool mousemove --window "$window" 560 142 click --repeat 2 --delay 80 1
sleep 1.5
type_text "Thread reply here"
key Return
# 3. Close the thread, edit the newest own message with ArrowUp.
key Escape
key Up
key End
type_text " (moved to noon)"
key Return
# 4. Search for the message and open it.
key ctrl+k
type_text "Kickoff"
key Return
sleep 1

quit_chat

file=$(ls "$KIVO_CHAT_DATA"/workspace.* 2>/dev/null | head -1)
if [ -z "$file" ]; then
    # The window ran and took the input, but this build keeps the document in
    # memory only: there is nothing on disk to check.
    [ "${CI:-}" = true ] && fail "kivo-chat wrote no workspace document in $KIVO_CHAT_DATA"
    echo "skip: kivo-chat wrote no workspace document in $KIVO_CHAT_DATA"
    exit 77
fi
"$doc_tool" dump "$file" >"$work/dump.json" || fail "kivo-doc dump failed"

python3 - "$work/dump.json" <<'PY' || fail "the document does not hold what was done"
import json, sys
doc = json.load(open(sys.argv[1]))
messages = [m for channel in doc.get("messages", {}).values() for m in channel]
top = [m for m in messages if not m.get("parent")]
replies = [m for m in messages if m.get("parent")]
assert len(top) == 1, f"expected one top-level message, got {[m.get('text') for m in top]}"
assert len(replies) == 1, f"expected one reply, got {[m.get('text') for m in replies]}"
root, reply = top[0], replies[0]
assert root["text"] == "Kickoff notes for @You tomorrow (moved to noon)", root["text"]
assert root.get("edited") is True, "the edit is not marked"
history = root.get("history", [])
assert [h["text"] for h in history] == ["Kickoff notes for @You tomorrow"], history
mentions = root.get("mentions", [])
assert len(mentions) == 1 and mentions[0]["start"] == 18 and mentions[0]["len"] == 4, mentions
assert reply["text"] == "Thread reply here", reply["text"]
assert reply["parent"] == root["id"], (reply["parent"], root["id"])
assert not reply.get("mentions"), reply.get("mentions")
print("ok: message, mention, reply and edit history as typed")
PY
