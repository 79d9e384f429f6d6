#!/usr/bin/env bash
# Builds the Debian package (Release, cpack -G DEB), installs it with apt, runs one
# caller's session against the installed /usr/bin/ansdoor (a demo door directory, the
# caller on a Unix-domain socket, the menu reached and left) and removes the package.
# Whatever fails, the package does not stay installed; every step is bounded in time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${RELEASE_BUILD_DIR:-build-release}
jobs=${JOBS:-$(nproc)}  # parallel compiles and tests

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if dpkg-query -W -f='${Status}' ansdoor 2>/dev/null | grep -q "install ok installed"; then
  echo "package.sh: the ansdoor package is installed already; remove it first" >&2
  exit 1
fi

work=$(mktemp -d)
installed=0
pids=()
cleanup() {
  local rc=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if ((installed)); then
    # Also after a half-done install: remove what dpkg knows of the package.
    if dpkg-query -W ansdoor >/dev/null 2>&1; then
      timeout -k 10 300 $SUDO env DEBIAN_FRONTEND=noninteractive \
        apt-get remove -y --purge -qq ansdoor >"$work/remove.log" 2>&1 ||
        { cat "$work/remove.log"; rc=1; }
    fi
    if dpkg-query -W -f='${Status}' ansdoor 2>/dev/null | grep -q "installed"; then
      echo "package.sh: ansdoor is still installed" >&2
      rc=1
    fi
  fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

step() { echo "== $*"; }

step "Release build in $build"
# The prefix the package installs under: an installed door knows itself by it (its logs go
# to the door directory, not beside the program in /usr/bin).
timeout 1500 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DANS_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
timeout 1500 cmake --build "$build" -j "$jobs" \
  --target ansdoor ansbatch anssync anssend answatch command_com ans_make_demo >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }

step "cpack -G DEB"
(cd "$build" && timeout 300 cpack -G DEB >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls -t "$build"/ansdoor_*.deb | head -1)
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *lrzsz* ]] || { echo "package.sh: $deb does not depend on lrzsz: $depends"; exit 1; }

step "apt-get install $(basename "$deb")"
installed=1
timeout 300 $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
  "$(realpath "$deb")" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
for f in /usr/bin/ansdoor /usr/bin/ansbatch /usr/bin/anssync /usr/bin/anssend /usr/bin/answatch \
  /usr/bin/COMMAND.COM /usr/share/doc/ansdoor/SETUP.md /usr/share/doc/ansdoor/examples/answer.cfg \
  /usr/share/doc/ansdoor/examples/answer.hlp; do
  [ -e "$f" ] || { echo "package.sh: the package did not install $f"; exit 1; }
done
for page in ansdoor ansbatch anssync anssend answatch COMMAND.COM; do
  [ -e "/usr/share/man/man1/$page.1" ] || [ -e "/usr/share/man/man1/$page.1.gz" ] ||
    { echo "package.sh: no man page for $page"; exit 1; }
done

step "a caller's session on the installed door"
demo="$work/door"
"$build/bin/ans_make_demo" "$demo" >/dev/null
# The demo's drop file says local mode; the caller comes in on COM1.
sed -i 's/^COM0/COM1/' "$demo/DORINFO1.DEF"
(cd "$demo" && timeout 30 /usr/bin/anssync >"$work/anssync.out")
grep -q "^Updated John Smith" "$work/anssync.out" ||
  { echo "package.sh: anssync said:"; cat "$work/anssync.out"; exit 1; }

# The caller waits on a socket (as a BBS in socket mode does), reads to the menu and
# quits with 4.
sock="$work/caller.sock"
cat >"$work/caller.sh" <<EOF
#!/bin/sh
grep -a -q -m1 'What is KIVO' && touch '$work/menu' && printf 4 && cat >/dev/null
EOF
chmod +x "$work/caller.sh"
timeout 60 socat UNIX-LISTEN:"$sock" EXEC:"$work/caller.sh" &
pids+=($!)
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
[ -S "$sock" ] || { echo "package.sh: the caller's socket did not appear"; exit 1; }
rc=0
(cd "$demo" && env -i PATH=/usr/bin:/bin VDOS_COM1="connect:$sock" VDOS_CONSOLE=none \
  VDOS_CLOCK=skip timeout 60 /usr/bin/ansdoor "$demo" /N1 /DEBUG 2>"$work/door.err") || rc=$?
wait "${pids[0]}" || true
if ((rc != 0)) || [ ! -e "$work/menu" ]; then
  echo "package.sh: the installed door ended with $rc (menu reached: $([ -e "$work/menu" ] &&
    echo yes || echo no)); its standard error:"
  cat "$work/door.err"
  exit 1
fi
# Installed, the door keeps its logs in the door directory.
if [ ! -e "$demo/DEBUG001.BVK" ] || [ -e /usr/bin/DEBUG001.BVK ]; then
  echo "package.sh: the installed door's debug log is not in the door directory"
  rm -f /usr/bin/DEBUG001.BVK
  exit 1
fi
echo "the installed door showed the menu to a caller on a socket, ended with 0 and logged in its door directory"

step "apt-get remove ansdoor"
timeout 300 $SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y --purge -qq ansdoor \
  >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; exit 1; }
installed=0
[ ! -e /usr/bin/ansdoor ] || { echo "package.sh: /usr/bin/ansdoor is left after removal"; exit 1; }
echo "package built, installed, tried and removed"
