#!/usr/bin/env bash
# The Debian packages as a user gets them: cpack makes them from the build, dpkg-deb, lintian and
# appstreamcli look at them, dpkg unpacks both into a throwaway root, and the programs run from there: the
# game headless from its installed content, the service until it answers /healthz.
#   PackageTest.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/quadfit-package-XXXXXX")"
# Readable by all: run as root, the service asks the game for its build as nobody.
chmod 755 "$work"
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in lintian appstreamcli; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup test installs it)"
done

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack"
}
version="$(sed -n 's/^version //p' <("$build/bin/quadfit" --build-info))"
arch="$(dpkg --print-architecture)"
game="$work/out/quadfit_${version}_${arch}.deb"
service="$work/out/quadfit-leaderboard_${version}_${arch}.deb"
[ -f "$game" ] && [ -f "$service" ] || fail "cpack made $(ls "$work/out")"

# What each package holds and depends on: Debian's libraries, as dpkg-shlibdeps found them.
contents() { dpkg-deb --contents "$1" | awk '{ print $6 }'; }
expect_files() {
  local deb="$1"; shift
  local listing; listing="$(contents "$deb")"
  for f in "$@"; do
    grep -qx "./$f" <<<"$listing" || fail "$(basename "$deb") has no $f"
  done
}
expect_files "$game" usr/games/quadfit usr/share/quadfit/data/shapes.json usr/share/applications/quadfit.desktop \
  usr/share/icons/hicolor/256x256/apps/quadfit.png usr/share/metainfo/quadfit.metainfo.xml \
  usr/share/man/man6/quadfit.6.gz usr/share/doc/quadfit/copyright usr/share/doc/quadfit/changelog.gz
expect_files "$service" usr/bin/quadfit-leaderboard usr/lib/systemd/system/quadfit-leaderboard.service \
  etc/default/quadfit-leaderboard usr/share/man/man8/quadfit-leaderboard.8.gz \
  usr/share/doc/quadfit-leaderboard/copyright usr/share/doc/quadfit-leaderboard/changelog.gz
grep -q 'libsdl2-2.0-0' <(dpkg-deb --field "$game" Depends) || fail "the game does not depend on Debian's SDL2"
grep -q 'libsqlite3-0' <(dpkg-deb --field "$service" Depends) || fail "the service does not depend on Debian's SQLite"
dpkg-deb --ctrl-tarfile "$service" | tar -xO ./conffiles | grep -qx /etc/default/quadfit-leaderboard ||
  fail "the service's default options are not a conffile"

# In a temporary folder of this test's: lintian leaves files in its own.
TMPDIR="$work" lintian --fail-on error,warning "$game" "$service" >"$work/lintian.log" 2>&1 || {
  cat "$work/lintian.log"
  fail "lintian"
}

# Unpacked as dpkg installs them, into a root of their own (no maintainer script runs there).
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --log="$work/dpkg.log" --force-not-root --force-depends --unpack "$game" "$service" \
  >"$work/dpkg.out" 2>&1 || {
  cat "$work/dpkg.out"
  fail "dpkg --unpack"
}

appstreamcli validate --no-net "$root/usr/share/metainfo/quadfit.metainfo.xml" >"$work/appstream.log" 2>&1 || {
  cat "$work/appstream.log"
  fail "the AppStream metadata"
}

# The game reads its content from the package and makes the same build as the build folder's.
installed_info="$(env -u QUADFIT_CONTENT_DIR "$root/usr/games/quadfit" --build-info)"
[ "$installed_info" = "$("$build/bin/quadfit" --build-info)" ] ||
  fail "the installed game's build: $installed_info"
env -u QUADFIT_CONTENT_DIR "$root/usr/games/quadfit" --headless --autoplay --seed 3 --max-seconds 20 \
  --trace "$work/trace.jsonl" 2>/dev/null || fail "the installed game's autoplay run exited with $?"
grep -q '"ev":"pass"' "$work/trace.jsonl" || fail "the installed game's bot passed no wall"
! grep -q '"level":"error"\|cannot use' "$work/trace.jsonl" || fail "the installed game logged an error"

# Every option the programs take is in their man pages.
for pair in "usr/games/quadfit usr/share/man/man6/quadfit.6.gz" \
            "usr/bin/quadfit-leaderboard usr/share/man/man8/quadfit-leaderboard.8.gz"; do
  read -r program page <<<"$pair"
  for option in $("$root/$program" --help 2>&1 | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    zgrep -qF -- "${option//-/\\-}" "$root/$page" || fail "$page does not tell of $option"
  done
done

# The unit starts the packaged service with the package's default options.
unit="$root/usr/lib/systemd/system/quadfit-leaderboard.service"
grep -qx 'ExecStart=/usr/bin/quadfit-leaderboard $QUADFIT_LEADERBOARD_OPTIONS' "$unit" || fail "the unit's ExecStart"
defaults="$(grep '^QUADFIT_LEADERBOARD_OPTIONS=' "$root/etc/default/quadfit-leaderboard.dpkg-new")"
grep -qxF "Environment=\"${defaults//\"/}\"" "$unit" || fail "the unit's defaults are not the default file's"

[ "$("$root/usr/bin/quadfit-leaderboard" --version)" = "quadfit-leaderboard $version" ] || fail "the service's --version"
# It checks runs with the packaged game, which it asks for its build at start.
"$root/usr/bin/quadfit-leaderboard" --listen 127.0.0.1:0 --db "$work/board.db" --verify-with "$root/usr/games/quadfit" \
  2>"$work/service.log" &
service_pid=$!
port=
for _ in $(seq 100); do
  port="$(sed -n 's/^\(.* \)\{0,1\}listening on 127\.0\.0\.1:\([0-9]*\)$/\2/p' "$work/service.log")"
  [ -n "$port" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || fail "the installed service did not start: $(cat "$work/service.log")"
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
answer="$(head -n 1 <&3)"
exec 3<&-
[[ "$answer" == "HTTP/1.1 200"* ]] || fail "the installed service's /healthz: $answer"
grep -q "^\(.* \)\{0,1\}checking runs with $root/usr/games/quadfit (version $version" "$work/service.log" ||
  fail "the installed service does not check runs with the installed game: $(cat "$work/service.log")"
kill -TERM "$service_pid"
wait "$service_pid" || fail "the installed service exited with $? on SIGTERM"
service_pid=
echo "packages: $(basename "$game") and $(basename "$service") pass"
