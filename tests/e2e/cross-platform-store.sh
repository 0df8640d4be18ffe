#!/usr/bin/env bash
# cross-platform-store.sh NATIVE_BIN WINDOWS_BIN EMULATOR...
# Stores and session keys made on one platform serve the other: the Linux tools make a store and
# a key that the Windows host uses under Wine, and the Windows tools make a store and a key that
# the Linux host uses. Exits 77 (skipped) when the native build is not there.
set -euo pipefail
native="$1"
windows="$2"
shift 2
emulator=("$@")
if [ ! -x "$native/tvx-store" ] || [ ! -x "$native/qelext-host" ]; then
  echo "No native build in $native; build the dev preset first." >&2
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "$*" >&2; exit 1; }

# Linux makes, Windows uses.
export TVX_STORE="$work/linux.db"
"$native/tvx-store" init >/dev/null
"$native/tvx-store" generate --projects 2 >/dev/null
TVX_SESSION_KEY="$("$native/tvx-store" new-session)"
export TVX_SESSION_KEY
out="$("${emulator[@]}" "$windows/qelext-host.exe" --json --schematic SCH-1-1 layout-actuals)" ||
  fail "The Windows host could not use a store and key made on Linux: $out"
grep -q '"present":true' <<<"$out" || fail "The Windows host saw no layout actuals in a Linux store: $out"
"${emulator[@]}" "$windows/qelext-host.exe" --schematic SCH-1-1 check-in --comment from-windows >/dev/null ||
  fail "The Windows host could not check in to a store made on Linux."
"$native/tvx-store" history SCH-1-1 | grep -q '"from-windows"' ||
  fail "Linux does not see the check-in that Windows made."

# Windows makes, Linux uses.
export TVX_STORE="$work/windows.db"
"${emulator[@]}" "$windows/tvx-store.exe" init >/dev/null
"${emulator[@]}" "$windows/tvx-store.exe" generate --projects 2 >/dev/null
TVX_SESSION_KEY="$("${emulator[@]}" "$windows/tvx-store.exe" new-session | tr -d '\r')"
export TVX_SESSION_KEY
out="$("$native/qelext-host" --json --schematic SCH-1-1 layout-actuals)" ||
  fail "The Linux host could not use a store and key made on Windows: $out"
grep -q '"present":true' <<<"$out" || fail "The Linux host saw no layout actuals in a Windows store: $out"
echo "Stores and keys made on either platform serve the other."
