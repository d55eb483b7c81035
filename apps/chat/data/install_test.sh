#!/bin/bash
# Installs the build into a temporary prefix, as `make install PREFIX=...`
# does, and checks what landed there: both programs run, the desktop entry
# and the metainfo pass their validators, the icon and manual pages exist.
# Usage: install_test.sh BUILD_DIR. Exit 77 means skipped (never under CI).
set -u
build=$1
for tool in cmake desktop-file-validate appstreamcli; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        if [ "${CI:-}" = true ]; then echo "FAIL: $tool is not installed"; exit 1; fi
        echo "skip: $tool is not installed"
        exit 77
    fi
done

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"

for f in bin/kivo-chat bin/kivo-doc \
         share/applications/dev.kivo.chat.desktop \
         share/icons/hicolor/scalable/apps/dev.kivo.chat.svg \
         share/metainfo/dev.kivo.chat.metainfo.xml \
         share/man/man1/kivo-chat.1 share/man/man1/kivo-doc.1; do
    [ -s "$prefix/$f" ] || fail "$f was not installed"
done
[ -x "$prefix/bin/kivo-chat" ] || fail "kivo-chat is not executable"

version=$("$prefix/bin/kivo-chat" --version) || fail "kivo-chat --version failed"
[[ "$version" =~ ^kivo-chat\ [0-9]+\.[0-9]+ ]] || fail "unexpected version line: $version"
"$prefix/bin/kivo-doc" --help | grep -q "kivo-doc dump" || fail "installed kivo-doc does not run"

desktop-file-validate "$prefix/share/applications/dev.kivo.chat.desktop" || fail "desktop entry is invalid"
appstreamcli validate --no-net "$prefix/share/metainfo/dev.kivo.chat.metainfo.xml" || fail "metainfo is invalid"
grep -qx "StartupWMClass=dev.kivo.chat" "$prefix/share/applications/dev.kivo.chat.desktop" \
    || fail "StartupWMClass is not the application id"
grep -q "^\.TH \"kivo-chat\" \"1\"" "$prefix/share/man/man1/kivo-chat.1" || fail "kivo-chat.1 is not a manual page"
echo "PASS"
