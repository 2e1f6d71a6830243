#!/usr/bin/env bash
# The scripts refuse bad arguments before they install, build or run anything: exit status 2
# and a line that says what is wrong. Stand-ins for apt-get, cmake and the rest come first on
# the PATH and fail with 99, so a script that went on anyway fails here at once.
#   ArgumentsTest.sh SOURCE_DIR
set -uo pipefail
scripts="$1/scripts"
stubs="$(mktemp -d "${TMPDIR:-/tmp}/quadfit-arguments-XXXXXX")"
trap 'rm -rf "$stubs"' EXIT
for tool in apt-get sudo dpkg-query cmake cpack ninja clang clang++; do
  printf '#!/bin/sh\nexit 99\n' >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done

failed=0
while IFS='|' read -r env script args; do
  [ -z "$script" ] && continue
  # shellcheck disable=SC2086 # the arguments are split as a shell would
  PATH="$stubs:$PATH" env $env "$scripts/$script" $args >/dev/null 2>"$stubs/err"
  status=$?
  if [ "$status" -ne 2 ] || [ ! -s "$stubs/err" ]; then
    echo "FAIL: $env scripts/$script $args: exit $status, said: $(cat "$stubs/err")"
    failed=1
  fi
done <<'CASES'
|monkey|
|monkey|abc 1
|monkey|0 1
|monkey|-5 1
|monkey|1 abc
|monkey|1 0
|monkey|1 1.5
|monkey|1 2 3
|fuzz|framing
|fuzz|framing abc
|fuzz|framing 0
|fuzz|framing 10 x
|fuzz|framing 10 0
|fuzz|nosuch 10
|fuzz|../corpus 10
QUADFIT_JOBS=abc|fuzz|framing 10
QUADFIT_JOBS=0|jobs|
|package|extra
|setup|bogus
CASES
exit "$failed"
