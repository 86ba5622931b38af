#!/usr/bin/env bash
# The local run's day: scripts/stand_ins starts the stand-ins that scripts/run gives the tool, and a new
# work order written through the tool's own commands must be in today's list. That holds at every hour
# only when the database server keeps Shanghai's clock, so the server's default time zone is checked as
# well: the list alone fails only while the two days differ (16:00 to 24:00 UTC on a UTC host).
#
#   local_run_day_test.sh SOURCE_DIR PLATFORM_SIM VRK_INVOKE
set -euo pipefail

if [ "${1:-}" = --against-stand-ins ]; then
    announced=$2
    invoke=$3
    fail() {
        echo "FAIL: $*" >&2
        exit 1
    }

    # The server's default time zone, as a connection that sets none sees it. The URL is split into the
    # client's variables, so the password stays off the command line.
    [[ $DATABASE_URL =~ ^postgres://([^:]+):([^@]+)@([^:/]+):([0-9]+)/(.+)$ ]] ||
        fail "unexpected DATABASE_URL form"
    pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
    zone=$(env -u PGTZ -u PGOPTIONS PGUSER="${BASH_REMATCH[1]}" PGPASSWORD="${BASH_REMATCH[2]}" \
        PGHOST="${BASH_REMATCH[3]}" PGPORT="${BASH_REMATCH[4]}" PGDATABASE="${BASH_REMATCH[5]}" \
        "$pg_bin/psql" -X -A -t -c 'SHOW TimeZone')
    echo "server time zone: $zone"
    [ "$zone" = Asia/Shanghai ] || fail "the server's default time zone is $zone, not Asia/Shanghai"

    # The demo account that the stand-ins announced, a new order, today's list.
    password=$(sed -n 's/^run: demo login: username demo password \([0-9a-f]*\)$/\1/p' "$announced")
    [ -n "$password" ] || fail "no demo login announced"
    code="day-$(date -u +%H%M%S)-$$"
    answers=$(printf '%s\n' \
        '{"id":1,"cmd":"login","args":{"username":"demo","password":"'"$password"'"}}' \
        '{"id":2,"cmd":"insert_workorder","args":{"code":"'"$code"'","n2n":"35012401","q":"q","a":"a"}}' \
        '{"id":3,"cmd":"get_workorders","args":{"range":"today"}}' | "$invoke")
    echo "$answers" | sed "s/$password/<password>/g"
    grep -q '^{"id":1,"ok":{"success":true' <<<"$answers" || fail "the demo login failed"
    grep -q '^{"id":2,"ok":null}$' <<<"$answers" || fail "the order was not written"
    grep '^{"id":3,"ok":' <<<"$answers" | grep -q "\"gdid\":\"$code\"" ||
        fail "the new order $code is not in today's list (UTC now $(date -u +%H:%M))"
    echo "the new order is in today's list"
    exit 0
fi

source_dir=$1
sim=$2
invoke=$3
announced=$(mktemp)
trap 'rm -f "$announced"' EXIT
# The stand-ins' announcement goes to a file that the check reads; it is shown afterwards.
code=0
bash "$source_dir/scripts/stand_ins" "$sim" bash "$0" --against-stand-ins "$announced" "$invoke" \
    >"$announced" || code=$?
sed 's/password [0-9a-f]*/password <password>/' "$announced"
exit "$code"
