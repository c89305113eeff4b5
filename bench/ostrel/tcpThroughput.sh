#!/usr/bin/env bash
# tcpThroughput.sh -- TCP throughput through ostrel against slirp4netns as
# the reference, on the same namespace topology in one run: iperf3 from a
# guest namespace to a server namespace and back (-R), with 1 and 4
# streams, at MTU 1500 (apps/ostrel/test/netns.sh). Then the same through
# ostrel again while the guest holds 1024 UDP mappings. Prints each figure
# in Mbit/s, the ratios, and the CPU the daemon used. Needs root,
# /dev/net/tun, ip, iperf3, python3 and slirp4netns.
#
#   tcpThroughput.sh [OSTREL] [SECONDS]
#
# OSTREL defaults to build/release/apps/ostrel/ostrel beside the source
# tree; SECONDS (default 5) is the length of each run. Build it as Release
# for figures worth comparing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
netns=$src/apps/ostrel/test/netns.sh
ostrel=${1:-$src/build/release/apps/ostrel/ostrel}
secs=${2:-5}
name=ob$$
slirpNs=$name-g2
tmp=$(mktemp -d)
pids=()

cleanup() {
  exec 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$slirpNs" 2>/dev/null || true
  bash "$netns" down "$name" || true
  rm -rf "$tmp"
}
trap cleanup EXIT

[ -x "$ostrel" ] || { echo "no ostrel at $ostrel" >&2; exit 2; }
for tool in iperf3 slirp4netns python3; do
  command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 2; }
done

bash "$netns" up "$name"

# ostrel toward the guest namespace g1 (10.254.254.2). Its own session:
# on SIGTERM the daemon signals its whole process group.
: > "$tmp/nat.conf"
setsid bash "$netns" exec "$name" out "$ostrel" -c "$tmp/nat.conf" \
  -m "$tmp/mac" "tap:og0@$name-g1" > "$tmp/ostrel.out" 2>&1 &
pids+=($!)
bash "$netns" guest "$name" og0 02:4e:57:01:02:03
ip -n "$name-g1" link set og0 mtu 1500
daemon=
for _ in $(seq 50); do
  daemon=$(pgrep -f "^$ostrel -c $tmp/nat.conf" | head -1) && break
  sleep 0.1
done
[ -n "$daemon" ] || { echo "ostrel did not start" >&2; exit 1; }

# slirp4netns in the same namespace as the daemon, toward a second guest
# namespace g2 (10.0.2.100, its own addressing).
ip netns add "$slirpNs"
ip -n "$slirpNs" link set lo up
ip netns exec "$name-out" slirp4netns --configure --mtu=1500 \
  --netns-type=path "/run/netns/$slirpNs" tap0 > "$tmp/slirp.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  ip -n "$slirpNs" route 2>/dev/null | grep -q '^default' && break
  sleep 0.1
done

bash "$netns" exec "$name" srv iperf3 -s -B 198.51.100.2 > "$tmp/iperf3.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  bash "$netns" exec "$name" srv ss -lnt | grep -q ':5201 ' && break
  sleep 0.1
done

# The daemon's CPU time so far, in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$daemon/stat"; }

# iperf3 from namespace ns with args; the receiver's figure in Mbit/s.
# For ostrel runs the daemon's CPU share (of one core) goes to $tmp/cpu.
run() {
  local ns=$1; shift
  local t0 t1 w0 w1
  t0=$(ticks); w0=$(date +%s%N)
  ip netns exec "$ns" iperf3 -c 198.51.100.2 -t "$secs" -J "$@" |
    python3 -c 'import json,sys; print("%.0f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e6))'
  t1=$(ticks); w1=$(date +%s%N)
  echo "$(( (t1 - t0) * 100 * 1000000000 / $(getconf CLK_TCK) / (w1 - w0 + 1) ))" > "$tmp/cpu"
}

ratio() { python3 -c "print('%.2f' % ($1 / max($2, 1)))"; }

cases=("guest to outside, 1 stream|-P 1" "guest to outside, 4 streams|-P 4"
       "outside to guest, 1 stream|-R -P 1" "outside to guest, 4 streams|-R -P 4")
declare -A plain
printf '%-30s %10s %12s %7s %10s\n' "Mbit/s" ostrel slirp4netns ratio "ostrel CPU"
for c in "${cases[@]}"; do
  label=${c%%|*}; args=${c#*|}
  # shellcheck disable=SC2086
  o=$(run "$name-g1" $args); cpu=$(cat "$tmp/cpu")
  # shellcheck disable=SC2086
  s=$(run "$slirpNs" $args)
  plain[$label]=$o
  printf '%-30s %10s %12s %7s %9s%%\n' "$label" "$o" "$s" "$(ratio "$o" "$s")" "$cpu"
done

# 1024 UDP mappings held by the guest (each socket sent one datagram to a
# sink in the server namespace), then the same runs through ostrel.
bash "$netns" exec "$name" srv python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("198.51.100.2", 9999))
print("sink", flush=True)
while True:
    s.recv(2048)' > "$tmp/sink.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q sink "$tmp/sink.out" && break; sleep 0.1; done
bash "$netns" exec "$name" g1 python3 -c '
import socket, time
socks = []
for i in range(1024):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.sendto(b"m", ("198.51.100.2", 9999))
    socks.append(s)
    if i % 64 == 63:
        time.sleep(0.01)
print("held", flush=True)
time.sleep(3600)' > "$tmp/udp.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q held "$tmp/udp.out" && break; sleep 0.1; done
sleep 1
held=$(printf 'S\n' | ip netns exec "$name-out" python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect("/var/run/ostrel.'"$daemon"'")
s.sendall(b"S\n")
out = b""
while not out.endswith(b"200 OK\r\n") and not out.endswith(b"200 OK\n"):
    chunk = s.recv(65536)
    if not chunk:
        break
    out += chunk
print(sum(1 for l in out.decode(errors="replace").splitlines() if l.startswith("231")))' 2>/dev/null || echo "?")
echo
printf '%-30s %10s %12s %7s %10s\n' "with $held UDP mappings" ostrel "without" ratio "ostrel CPU"
for c in "${cases[@]}"; do
  label=${c%%|*}; args=${c#*|}
  # shellcheck disable=SC2086
  o=$(run "$name-g1" $args); cpu=$(cat "$tmp/cpu")
  printf '%-30s %10s %12s %7s %9s%%\n' "$label" "$o" "${plain[$label]}" \
    "$(ratio "$o" "${plain[$label]}")" "$cpu"
done
