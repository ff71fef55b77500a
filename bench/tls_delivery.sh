#!/usr/bin/env bash
# Whole deliveries over STARTTLS to Postfix in the private namespace (bench/postfix_tls_host: an
# exchanger that takes mail only after STARTTLS, its certificate from a test CA), the same message each
# time, medians of RUNS turns, through bench/process_usage (wall time, CPU, peak resident memory):
# - swaks --tls (no certificate check, its default) and swaks --tls --tls-verify against the test CA;
# - curl --ssl-reqd smtp:// with the test CA (curl checks the certificate and the name);
# - the mail library's TLS room alone, in a minimal client of its own (bench/tls_deliver_client);
# - kestrano-cli send --tls-required;
# - kestrano-cli check --tls (the lookup, then every exchanger up to RCPT, RSET and QUIT) beside
#   swaks --tls --quit-after RCPT (one server named, no lookup); mx2.example.test is not started, so
#   check also meets a refused connection.
#   bash tools/private-netns.sh bash bench/tls_delivery.sh [BUILD-DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" != --inside ]; then
    [ "${KESTRANO_PRIVATE_NETNS:-}" = 1 ] || { echo "tls_delivery: run me through tools/private-netns.sh" >&2; exit 1; }
    build=$(cd "${1:-build}" && pwd)
    exec "$build/bench/postfix_tls_host" /bin/bash "$root/bench/tls_delivery.sh" --inside "$build" "${2:-11}"
fi
# From here on in the client namespace, with the test CA in KESTRANO_TEST_CA.
build=$2
runs=$3
cli=$build/cli/kestrano-cli
server=mx1.example.test
to=someone@example.test
from=bench@sender.test
folder=$(mktemp -d /tmp/kestrano-bench.XXXXXX)
trap 'rm -rf "$folder"' EXIT
# The message as curl and swaks send it: CR LF lines, a few kilobytes of text.
{
    printf 'Date: %s\r\nFrom: <%s>\r\nTo: <%s>\r\nSubject: A small message over TLS\r\n' "$(date -R)" $from $to
    printf 'Message-ID: <bench.%s@sender.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n' $$
    for ((n = 0; n < 40; n++)); do printf 'Line %02d of a small message that crosses the network encrypted.\r\n' $n; done
} >"$folder/message"

usage() {
    "$build/bench/process_usage" "$@" 2>&1 >/dev/null | tail -n 1
}
. "$root/bench/process_medians.sh"

echo "== one message over STARTTLS to $server ($runs runs each, medians)"
swaks=(/usr/bin/swaks --to $to --from $from --server $server --data "@$folder/message" --silent 2)
measure "swaks --tls" "${swaks[@]}" --tls
measure "swaks --tls --tls-verify" "${swaks[@]}" --tls --tls-verify --tls-ca-path "$KESTRANO_TEST_CA"
measure "curl --ssl-reqd" /usr/bin/curl -sS --ssl-reqd --cacert "$KESTRANO_TEST_CA" --url "smtp://$server" \
    --mail-from $from --mail-rcpt $to --upload-file "$folder/message"
measure "TLS room (tls_deliver_client)" "$build/bench/tls_deliver_client" $server "$folder/message"
ratio "TLS room (tls_deliver_client)" "swaks --tls"
ratio "TLS room (tls_deliver_client)" "curl --ssl-reqd"
measure "kestrano-cli send --tls-required" "$cli" send --to $to --from $from --server $server \
    --tls-required --body-file "$folder/message"
ratio "kestrano-cli send --tls-required" "swaks --tls"
ratio "kestrano-cli send --tls-required" "curl --ssl-reqd"
echo "== asking whether $to would be taken, nothing sent"
measure "swaks --tls --quit-after RCPT" "${swaks[@]}" --tls --quit-after RCPT
measure "kestrano-cli check --tls" "$cli" check $to --from $from --tls
ratio "kestrano-cli check --tls" "swaks --tls --quit-after RCPT"
