#!/bin/sh
# Which libssh revision the build takes from the signed indexes of trixie and trixie-security
# (scripts/libssh-revision), fed lists of versions instead of the indexes, and what it goes on with given
# the revision built before and one whose build did not finish: no network.
# Usage: tests/scripts/libssh_revision.sh [scripts/libssh-revision]
set -u
rule=${1:-$(cd "$(dirname "$0")/../../scripts" && pwd)/libssh-revision}
# shellcheck source=scripts/libssh-revision
. "$rule"

failures=0
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# check NAME EXPECTED ERROR: the rule just run (its stdout in $out, its stderr in $err) ended with $status;
# it must print EXPECTED (succeeding; an empty EXPECTED: failing and printing nothing), and its stderr must
# match the pattern ERROR ("": stay empty).
check() {
    name=$1
    expected=$2
    error=$3
    ok=yes
    if [ -n "$expected" ]; then [ "$status" -eq 0 ] || ok=no; else [ "$status" -ne 0 ] || ok=no; fi
    [ "$(cat "$out")" = "$expected" ] || ok=no
    if [ -n "$error" ]; then grep -q -- "$error" "$err" || ok=no; else [ ! -s "$err" ] || ok=no; fi
    if [ "$ok" = no ]; then
        echo "FAIL $name: expected '$expected'${error:+ and a message matching '$error'}, got '$(cat "$out")'" \
            "(status $status; stderr '$(cat "$err")')"
        failures=$((failures + 1))
        return
    fi
    echo "ok   $name"
}

# fed FUNCTION NAME EXPECTED LINE...: FUNCTION 0.11.5 fed the lines prints EXPECTED (an empty EXPECTED: it
# refuses, naming the upstream version and our patches).
fed() {
    function=$1
    name=$2
    expected=$3
    shift 3
    status=0
    printf '%s\n' "$@" | "$function" 0.11.5 >"$out" 2>"$err" || status=$?
    error=""
    [ -n "$expected" ] || error='no longer has libssh 0\.11\.5.*scripts/libssh-patches'
    check "$name" "$expected" "$error"
}
# expect NAME EXPECTED VERSION...: the revision the rule takes from one list of versions.
expect() {
    fed libssh_revision "$@"
}
# choose NAME EXPECTED "VERSION SUITE"...: the revision taken across the suites' lists, and where from.
choose() {
    fed libssh_choose "$@"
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

# What apt-cache madison says of the two suites: a line per index listing the name, from which only the
# source package's lines count.
madison='    libssh | 0.11.5-0+deb13u2 | http://deb.debian.org/debian-security trixie-security/main Sources
    libssh | 0.11.5-0+deb13u1 | http://deb.debian.org/debian trixie/main Sources
    libssh | 0.11.5-0+deb13u1 | /var/lib/dpkg/status
libssh-4 | 0.11.5-0+deb13u1 | http://deb.debian.org/debian trixie/main Sources
 libsshx | 0.11.5-0+deb13u9 | http://deb.debian.org/debian trixie/main Sources'
status=0
printf '%s\n' "$madison" | libssh_listed libssh >"$out" 2>"$err" || status=$?
check "madison's lines become version and suite" "0.11.5-0+deb13u2 trixie-security
0.11.5-0+deb13u1 trixie" ""

choose "a security fix not yet in trixie comes from trixie-security" "0.11.5-0+deb13u2 trixie-security" \
    "0.11.5-0+deb13u1 trixie" "0.11.5-0+deb13u2 trixie-security"
choose "after the point release both suites list it" "0.11.5-0+deb13u2 trixie trixie-security" \
    "0.11.5-0+deb13u2 trixie-security" "0.11.5-0+deb13u2 trixie"
choose "trixie ahead of a security index that still lists an older one" "0.11.5-0+deb13u3 trixie" \
    "0.11.5-0+deb13u3 trixie" "0.11.5-0+deb13u2 trixie-security"
choose "the revision number compares as a number across the lists" "0.11.5-0+deb13u10 trixie-security" \
    "0.11.5-0+deb13u9 trixie" "0.11.5-0+deb13u10 trixie-security"
choose "a security list of other versions only leaves trixie's" "0.11.5-0+deb13u1 trixie" \
    "0.11.5-0+deb13u1 trixie" "0.11.6-0+deb13u1 trixie-security" "0.11.5-0+deb13u5~bpo12+1 trixie-security"
choose "trixie alone (no security mirror)" "0.11.5-0+deb13u1 trixie" "0.11.5-0+deb13u1 trixie"
choose "no 0.11.5 in either list" "" "0.11.6-1 trixie" "0.11.6-0+deb13u1 trixie-security"

# target NAME EXPECTED ERROR LISTED REMEMBERED ATTEMPTED: what a configure goes on with, given what the
# indexes list now (empty: they could not be read), the revision built before and one whose build did not
# finish, is EXPECTED (empty: it refuses); ERROR is a pattern its message must match ("" for silence).
target() {
    name=$1
    expected=$2
    error=$3
    shift 3
    status=0
    libssh_target 0.11.5 "$@" >"$out" 2>"$err" || status=$?
    check "$name" "$expected" "$error"
}

u1=0.11.5-0+deb13u1
u2=0.11.5-0+deb13u2
u3=0.11.5-0+deb13u3
target "a newer revision listed moves on" $u2 "" $u2 $u1 ""
target "the first build takes what is listed" $u1 "" $u1 "" ""
target "a mirror lagging behind does not move back" $u2 "older than the $u2 built before" $u1 $u2 ""
target "no move back with the number compared as one" 0.11.5-0+deb13u10 "older than the 0.11.5-0+deb13u10" \
    0.11.5-0+deb13u9 0.11.5-0+deb13u10 ""
target "an unreadable index goes on with the revision built before" $u1 "" "" $u1 ""
target "an unreadable index with nothing built refuses without a word" "" "" "" "" ""
target "a failed build of a newer revision is tried again" $u2 "" $u2 $u1 $u2
target "a failed build of a newer revision is not replaced by the older one when the index lags" "" \
    "build of $u2 did not finish.*only the older $u1" $u1 $u1 $u2
target "a failed build of a newer revision is not replaced by the older one without the index" "" \
    "build of $u2 did not finish.*$u1 built before lacks its fixes" "" $u1 $u2
target "a failed build gives way to a still newer revision" $u3 "" $u3 $u1 $u2
target "a failed rebuild of the revision built before leaves nothing pending" $u1 "" "" $u1 $u1
target "an attempt older than the revision built before leaves nothing pending" $u2 "older than the $u2" \
    $u1 $u2 $u1

[ "$failures" -eq 0 ] || exit 1
