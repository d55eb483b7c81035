#!/bin/bash
# The window among the desktop's other programs, driven as a user would: a
# file dropped on it from outside (a real XDND drop), a picture pasted from
# the X clipboard with Ctrl+V, and a click on a link in a message, which the
# desktop hands to its handler for https links (a fake one that writes down
# what it was asked to open). Checks the shared files' bytes in the saved
# document afterwards.
# Usage: desktop_end_to_end.sh KIVO_CHAT KIVO_DOC XDND_DROP. Exit 77 means
# skipped; under CI=true a missing tool fails instead.
set -u
chat=$1
doc_tool=$2
drop=$3
. "$(dirname "$0")/window_test_lib.sh"
require_tools Xvfb xdotool xclip dbus-daemon python3 sha256sum
start_xvfb

# Private places for everything the window and GIO look up, and a private
# session bus, so that nothing reaches the desktop of the machine.
export KIVO_CHAT_DATA="$work/data"
export HOME="$work/home" USER="You"
export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share"
export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_DIRS="$work/config" XDG_DATA_DIRS=/usr/share XDG_CURRENT_DESKTOP=
mkdir -p "$KIVO_CHAT_DATA" "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$work/bus"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

bus_pid=
xclip_pid=
end_helpers() {
    [ -n "$xclip_pid" ] && kill "$xclip_pid" 2>/dev/null
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    cleanup
}
trap end_helpers EXIT
mkfifo "$work/bus.address"
dbus-daemon --session --nofork --nopidfile --address="unix:dir=$work/bus" --print-address=3 \
    3>"$work/bus.address" >/dev/null 2>&1 &
bus_pid=$!
read -r -t 30 DBUS_SESSION_BUS_ADDRESS <"$work/bus.address" || fail "dbus-daemon did not start"
export DBUS_SESSION_BUS_ADDRESS

# The desktop's handler for https links.
cat >"$work/handler.sh" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
EOF
chmod +x "$work/handler.sh"
cat >"$XDG_DATA_HOME/applications/kivo-test-handler.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Kivo Test Handler
Exec=$work/handler.sh %u
MimeType=x-scheme-handler/https;
NoDisplay=true
EOF
printf '[Default Applications]\nx-scheme-handler/https=kivo-test-handler.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"

# What the user shares: a text file and a small PNG picture.
printf 'the plan for Q3\n' >"$work/Plan Q3.txt"
python3 - "$work/picture.png" <<'PY' || fail "could not write the picture"
import struct, sys, zlib
w = h = 16
rows = b"".join(b"\x00" + bytes([230, 60, 40]) * w for _ in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
PY

start_chat

messages() { "$chat" ctl --json read c_general --last 10 2>/dev/null; }
has_message() { messages | grep -q "$1"; }

# 1. A link, sent and clicked: its row is the first under the header.
link='https://example.org/kivo-e2e?from=chat'
xdotool type --delay 40 "Read $link now"
sleep 0.5
xdotool key --clearmodifiers Return
wait_for 20 has_message 'kivo-e2e' || fail "the message with the link was not sent"
sleep 1
xdotool mousemove --window "$window" 560 142 click 1
wait_for 20 test -s "$work/opened" || fail "clicking the link asked no handler to open it"
[ "$(cat "$work/opened")" = "$link" ] || fail "the handler was asked to open '$(cat "$work/opened")', not $link"

# 2. A file dropped on the window from outside the attachment folder.
"$drop" "$window" "$work/Plan Q3.txt" || fail "the window did not take the dropped file"
wait_for 30 has_message '"Plan Q3.txt"' || fail "the dropped file was not shared: $(messages)"

# 3. A picture on the clipboard (as a screenshot tool leaves it), pasted
#    with Ctrl+V into the composer, which holds no text.
xclip -quiet -selection clipboard -t image/png -i "$work/picture.png" >/dev/null 2>&1 &
xclip_pid=$!
wait_for 10 bash -c "xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q image/png" ||
    fail "xclip did not take the clipboard"
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key --clearmodifiers ctrl+v
wait_for 30 has_message '"Pasted picture.png"' || fail "the pasted picture was not shared: $(messages)"
kill "$xclip_pid" 2>/dev/null
wait "$xclip_pid" 2>/dev/null
xclip_pid=

quit_chat

file=$(ls "$KIVO_CHAT_DATA"/workspace.* 2>/dev/null | head -1)
[ -n "$file" ] || fail "kivo-chat wrote no workspace document in $KIVO_CHAT_DATA"
"$doc_tool" dump "$file" >"$work/dump.json" || fail "kivo-doc dump failed"
python3 - "$work/dump.json" "$link" "$(sha256sum <"$work/Plan Q3.txt" | cut -d' ' -f1)" \
    "$(sha256sum <"$work/picture.png" | cut -d' ' -f1)" <<'PY' || fail "the document does not hold what was shared"
import json, sys
doc = json.load(open(sys.argv[1]))
link, file_hash, picture_hash = sys.argv[2:5]
messages = [m for channel in doc.get("messages", {}).values() for m in channel]
texts = [m.get("text") for m in messages]
assert f"Read {link} now" in texts, texts
attached = {}
for m in messages:
    a = m.get("attachment")
    if a:
        attached[a.get("name")] = (a.get("kind"), a.get("blob"))
assert attached.get("Plan Q3.txt") == ("file", file_hash), attached
assert attached.get("Pasted picture.png") == ("image", picture_hash), attached
print("ok: a link opened, a dropped file and a pasted picture shared byte for byte")
PY
