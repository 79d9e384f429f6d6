#!/usr/bin/env bash
# Installs what is missing, builds the programs the demo runs (in build-demo, a build
# directory of its own), makes a demo door directory (demo/) and runs the sysop tools and
# the door on it in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${DEMO_BUILD_DIR:-build-demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DANS_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target ansdoor ansbatch anssync anssend command_com \
  ans_make_demo
BIN="$(cd "$build/bin" && pwd)"
rm -rf demo
"$BIN/ans_make_demo" demo
cd demo
echo
echo "== anssync (switches vacation mail on where a mailbox directory exists)"
"$BIN/anssync"
echo "== ansbatch (writes answer.bat)"
"$BIN/ansbatch"
cat answer.bat
# answer.cfg's transfer lines name anssend, found on PATH.
export PATH="$BIN:$PATH"
echo "== a remote caller (the demo's drop file then says COM1): in one terminal"
echo "   cd demo && sed -i 's/^COM0/COM1/' DORINFO1.DEF && PATH=$BIN:\$PATH VDOS_COM1=stdio socat TCP-LISTEN:2323,bind=127.0.0.1,reuseaddr EXEC:'$BIN/ansdoor .'"
echo "   in another, a caller downloading: socat TCP:127.0.0.1:2323 SYSTEM:'printf 3DN; rz -b -q && sleep 1 && printf x4; cat >/dev/null'"
if [ -x "$BIN/ansdoor" ] && [ -t 0 ] && [ -t 1 ]; then
  echo "== ansdoor on demo/ in local mode (press a key to begin)"
  read -r -n 1 -s
  VDOS_CONSOLE=tty "$BIN/ansdoor" . || echo "ansdoor ended with exit code $?"
fi
