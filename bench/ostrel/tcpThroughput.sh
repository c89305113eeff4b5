#!/usr/bin/env bash
# tcpThroughput.sh -- TCP throughput through ostrel against the kernel's
# own path and slirp4netns as references, on the same namespace topology
# in one run: iperf3 from a guest namespace to a server namespace and back
# (-R), with 1 and 4 streams, and from the server namespace through a port
# forward into the guest and back, at MTU 1500 (apps/ostrel/test/netns.sh).
# The kernel's path is a second guest namespace on a veth pair into the
# daemon's namespace, which forwards with nftables masquerade (outward)
# and DNAT (the port forward), all made and removed here. Every figure is
# the median of REPS runs (default 5), the paths taking turns; it prints
# each in Mbit/s with its ratio to the kernel's and to slirp4netns's, and
# the CPU the daemon used. Then the same through ostrel again while the
# guest holds 1024 UDP mappings. Needs root, /dev/net/tun, ip, nft,
# iperf3, python3 and slirp4netns.
#
#   tcpThroughput.sh [OSTREL] [SECONDS]
#
# OSTREL defaults to build/rel/apps/ostrel/ostrel beside the source tree;
# SECONDS (default 5) is the length of each run. Build it as Release for
# figures worth comparing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
netns=$src/apps/ostrel/test/netns.sh
ostrel=${1:-$src/build/rel/apps/ostrel/ostrel}
secs=${2:-5}
reps=${REPS:-5}
name=ob$$
slirpNs=$name-g2
kernNs=$name-gk
tmp=$(mktemp -d)
pids=()

cleanup() {
  exec 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$slirpNs" 2>/dev/null || true
  ip netns del "$kernNs" 2>/dev/null || true
  bash "$netns" down "$name" || true
  rm -rf "$tmp"
}
trap cleanup EXIT

[ -x "$ostrel" ] || { echo "no ostrel at $ostrel" >&2; exit 2; }
for tool in iperf3 slirp4netns python3 nft; do
  command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 2; }
done

waitFor() {  # waitFor CMD...: up to 5 s until CMD succeeds
  for _ in $(seq 50); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

bash "$netns" up "$name"

# ostrel toward the guest namespace g1 (10.254.254.2), with its port 5201
# forwarded from the daemon's 198.51.100.1:5201. Its own session: on
# SIGTERM the daemon signals its whole process group.
printf '[IncomingTCP]\n5201 = 10.254.254.2:5201\n' > "$tmp/nat.conf"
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

# The kernel: guest namespace gk (10.99.0.2) on a veth into the daemon's
# namespace, which routes it out masqueraded and forwards its own port
# 5202 to the guest's 5201.
ip netns add "$kernNs"
ip -n "$kernNs" link set lo up
ip -n "$name-out" link add kg0 type veth peer name gk0 netns "$kernNs"
ip -n "$name-out" addr add 10.99.0.1/24 dev kg0
ip -n "$name-out" link set kg0 up
ip -n "$kernNs" addr add 10.99.0.2/24 dev gk0
ip -n "$kernNs" link set gk0 up
ip -n "$kernNs" route add default via 10.99.0.1
ip netns exec "$name-out" sysctl -q -w net.ipv4.ip_forward=1
ip netns exec "$name-out" nft -f - <<'NFT'
table ip obench {
  chain pre {
    type nat hook prerouting priority -100;
    iifname "srv0" tcp dport 5202 dnat to 10.99.0.2:5201
  }
  chain post {
    type nat hook postrouting priority 100;
    ip saddr 10.99.0.0/24 oifname "srv0" masquerade
  }
}
NFT

# slirp4netns in the same namespace as the daemon, toward a third guest
# namespace g2 (10.0.2.100, its own addressing).
ip netns add "$slirpNs"
ip -n "$slirpNs" link set lo up
ip netns exec "$name-out" slirp4netns --configure --mtu=1500 \
  --netns-type=path "/run/netns/$slirpNs" tap0 > "$tmp/slirp.out" 2>&1 &
pids+=($!)
waitFor sh -c "ip -n $slirpNs route | grep -q '^default'"

# iperf3 servers: outside, and in both guests for the forwards.
serve() {  # serve NS ADDR
  ip netns exec "$1" iperf3 -s -B "$2" > "$tmp/iperf3-$1.out" 2>&1 &
  pids+=($!)
  waitFor sh -c "ip netns exec $1 ss -lnt | grep -q '$2:5201 '"
}
serve "$name-srv" 198.51.100.2
serve "$name-g1" 10.254.254.2
serve "$kernNs" 10.99.0.2

# The daemon's CPU time so far, in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$daemon/stat"; }

# iperf3 from namespace ns with args; the receiver's figure in Mbit/s.
# The daemon's CPU share (of one core) over the run goes to $tmp/cpu.
run() {
  local ns=$1; shift
  local t0 t1 w0 w1
  t0=$(ticks); w0=$(date +%s%N)
  ip netns exec "$ns" iperf3 -t "$secs" -J "$@" |
    python3 -c 'import json,sys; print("%.0f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e6))'
  t1=$(ticks); w1=$(date +%s%N)
  echo "$(( (t1 - t0) * 100 * 1000000000 / $(getconf CLK_TCK) / (w1 - w0 + 1) ))" > "$tmp/cpu"
}

median() { python3 -c 'import statistics,sys; print("%.0f" % statistics.median(float(a) for a in sys.argv[1:]))' "$@"; }
ratio() {
  if [ "$2" = "-" ]; then echo "-"; else
    python3 -c "print('%.2f' % ($1 / max($2, 1)))"; fi
}

# label|ostrel's namespace and target|the kernel's|slirp4netns's (- none)|
# iperf3 options
cases=(
  "guest to outside, 1 stream|$name-g1 -c 198.51.100.2|$kernNs -c 198.51.100.2|$slirpNs -c 198.51.100.2|-P 1"
  "guest to outside, 4 streams|$name-g1 -c 198.51.100.2|$kernNs -c 198.51.100.2|$slirpNs -c 198.51.100.2|-P 4"
  "outside to guest, 1 stream|$name-g1 -c 198.51.100.2|$kernNs -c 198.51.100.2|$slirpNs -c 198.51.100.2|-R -P 1"
  "outside to guest, 4 streams|$name-g1 -c 198.51.100.2|$kernNs -c 198.51.100.2|$slirpNs -c 198.51.100.2|-R -P 4"
  "port forward in, 1 stream|$name-srv -c 198.51.100.1 -p 5201|$name-srv -c 198.51.100.1 -p 5202|-|-P 1"
  "port forward out, 1 stream|$name-srv -c 198.51.100.1 -p 5201|$name-srv -c 198.51.100.1 -p 5202|-|-R -P 1"
)
declare -A plain
echo "Medians of $reps runs of $secs s; ratios are ostrel's figure over the reference's."
printf '%-30s %8s %8s %7s %8s %7s %10s\n' "Mbit/s" ostrel kernel ratio slirp ratio "ostrel CPU"
for c in "${cases[@]}"; do
  IFS='|' read -r label oWhere kWhere sWhere args <<< "$c"
  os=(); ks=(); ss=(); cpus=()
  for _ in $(seq "$reps"); do
    # shellcheck disable=SC2086
    os+=("$(run $oWhere $args)"); cpus+=("$(cat "$tmp/cpu")")
    # shellcheck disable=SC2086
    ks+=("$(run $kWhere $args)")
    if [ "$sWhere" != "-" ]; then
      # shellcheck disable=SC2086
      ss+=("$(run $sWhere $args)")
    fi
  done
  o=$(median "${os[@]}"); k=$(median "${ks[@]}"); cpu=$(median "${cpus[@]}")
  s=-; [ ${#ss[@]} -eq 0 ] || s=$(median "${ss[@]}")
  plain[$label]=$o
  printf '%-30s %8s %8s %7s %8s %7s %9s%%\n' "$label" "$o" "$k" \
    "$(ratio "$o" "$k")" "$s" "$(ratio "$o" "$s")" "$cpu"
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
for c in "${cases[@]:0:4}"; do
  IFS='|' read -r label oWhere _ _ args <<< "$c"
  # shellcheck disable=SC2086
  o=$(run $oWhere $args); cpu=$(cat "$tmp/cpu")
  printf '%-30s %10s %12s %7s %9s%%\n' "$label" "$o" "${plain[$label]}" \
    "$(ratio "$o" "${plain[$label]}")" "$cpu"
done
