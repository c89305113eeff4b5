#!/usr/bin/env bash
# tcpThroughput.sh -- TCP throughput through ostrel, guest to outside and
# outside to guest, measured with iperf3 at MTU 1500 in network namespaces
# of its own (apps/ostrel/test/netns.sh). Needs root, /dev/net/tun, ip and
# iperf3.
#
#   tcpThroughput.sh [OSTREL] [SECONDS]
#
# OSTREL defaults to build/apps/ostrel/ostrel beside the source tree;
# SECONDS (default 5) is the length of each run. Build it without the
# sanitizers for figures worth comparing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
netns=$src/apps/ostrel/test/netns.sh
ostrel=${1:-$src/build/apps/ostrel/ostrel}
secs=${2:-5}
name=ob$$
tmp=$(mktemp -d)
daemon=
server=

cleanup() {
  exec 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null || true
  wait 2>/dev/null || true
  bash "$netns" down "$name" || true
  rm -rf "$tmp"
}
trap cleanup EXIT

[ -x "$ostrel" ] || { echo "no ostrel at $ostrel" >&2; exit 2; }
command -v iperf3 >/dev/null || { echo "needs iperf3" >&2; exit 2; }

bash "$netns" up "$name"
: > "$tmp/nat.conf"
# Its own session: on SIGTERM the daemon signals its whole process group.
setsid bash "$netns" exec "$name" out "$ostrel" -c "$tmp/nat.conf" -m "$tmp/mac" \
  "tap:og0@$name-g1" > "$tmp/ostrel.out" 2>&1 &
daemon=$!
bash "$netns" guest "$name" og0 02:4e:57:01:02:03
ip -n "$name-g1" link set og0 mtu 1500
bash "$netns" exec "$name" srv iperf3 -s -B 198.51.100.2 > "$tmp/iperf3.out" 2>&1 &
server=$!
for _ in $(seq 50); do
  bash "$netns" exec "$name" srv ss -lnt | grep -q ':5201 ' && break
  sleep 0.1
done

run() {
  # Receiver's figure of the whole run, in Mbit/s.
  bash "$netns" exec "$name" g1 iperf3 -c 198.51.100.2 -t "$secs" -J "$@" |
    python3 -c 'import json,sys; print("%.0f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e6))'
}

echo "guest to outside: $(run) Mbit/s"
echo "outside to guest: $(run -R) Mbit/s"
