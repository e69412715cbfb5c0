#!/bin/sh
# Which libssh revision the build takes from the signed index (scripts/libssh-revision), fed lists of
# versions instead of the index: no network.
# Usage: tests/scripts/libssh_revision.sh [scripts/libssh-revision]
set -u
rule=${1:-$(cd "$(dirname "$0")/../../scripts" && pwd)/libssh-revision}
# shellcheck source=scripts/libssh-revision
. "$rule"

failures=0
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# expect NAME EXPECTED VERSION...: the rule run on the versions prints EXPECTED (an empty EXPECTED: it
# refuses, naming the upstream version and our patches).
expect() {
    name=$1
    expected=$2
    shift 2
    status=0
    printf '%s\n' "$@" | libssh_revision 0.11.5 >"$out" 2>"$err" || status=$?
    if [ -n "$expected" ]; then
        if [ "$status" -ne 0 ] || [ "$(cat "$out")" != "$expected" ]; then
            echo "FAIL $name: expected $expected, got '$(cat "$out")' (status $status; $(cat "$err"))"
            failures=$((failures + 1))
            return
        fi
    elif [ "$status" -eq 0 ] || [ -s "$out" ] || ! grep -q 'no longer has libssh 0\.11\.5' "$err" ||
        ! grep -q 'scripts/libssh-patches' "$err"; then
        echo "FAIL $name: expected a refusal naming libssh 0.11.5 and scripts/libssh-patches, got" \
            "'$(cat "$out")' (status $status; $(cat "$err"))"
        failures=$((failures + 1))
        return
    fi
    echo "ok   $name"
}

expect "the revision number compares as a number" 0.11.5-0+deb13u10 \
    0.11.5-0+deb13u1 0.11.5-0+deb13u3 0.11.5-0+deb13u10 0.11.6-1 0.10.6-0+deb12u1 0.11.5-1
expect "the order of the list does not matter" 0.11.5-0+deb13u10 \
    0.11.5-0+deb13u10 0.11.5-0+deb13u9 0.11.5-0+deb13u2
expect "one revision" 0.11.5-0+deb13u1 0.11.5-0+deb13u1
expect "other forms of revision and lookalikes are not taken" 0.11.5-0+deb13u2 \
    0.11.5-0+deb13u2 0.11.5-0+deb13u7~bpo12+1 0.11.5-0+deb13u8+b1 0.11.5-0+deb13u 10.11.5-0+deb13u9 \
    1:0.11.5-0+deb13u9 0.11.5-0+deb14u9 0.11.5-0+deb13uX 0.11.5.1-0+deb13u9 "" x0.11.5-0+deb13u9
expect "no 0.11.5 any more" "" 0.11.6-1 0.10.6-0+deb12u1 0.11.5-1 0.11.6-0+deb13u1
expect "nothing listed" ""

[ "$failures" -eq 0 ] || exit 1
