#!/usr/bin/env bash
# netns.sh -- network namespaces for the daemon's end-to-end tests.
# Nothing here has a route to anywhere outside these namespaces.
#
#   netns.sh up NAME          NAME-out: where the daemon runs, with a veth to
#                             NAME-srv (198.51.100.1/24 <-> .2) and no default
#                             route; NAME-srv: a server side; NAME-g1: the
#                             guest, which gets the TAP ("tap:IF@NAME-g1").
#   netns.sh guest NAME IF MAC [ADDR/LEN [GATEWAY]]
#                             configures the guest's side of the TAP once the
#                             daemon has made it (default 10.254.254.2/24 via
#                             10.254.254.1).
#   netns.sh kernel NAME      NAME-gk: a guest of the kernel's own path, on a
#                             veth into NAME-out (10.99.0.2/24 via .1), which
#                             routes between it and NAME-srv without the
#                             daemon: a reference measured beside it.
#   netns.sh exec NAME out|srv|g1|gk CMD...
#                             runs CMD in that namespace (exec, same pid).
#   netns.sh down NAME        removes them all (also what a failed up left).
set -euo pipefail

usage() {
  sed -n '2,19p' "$0" >&2
  exit 2
}

[ $# -ge 2 ] || usage
cmd=$1
name=$2
shift 2
case "$name" in
  *[!A-Za-z0-9_-]* | "") echo "netns.sh: bad name '$name'" >&2; exit 2 ;;
esac
out=$name-out
srv=$name-srv
g1=$name-g1
gk=$name-gk

down() {
  local ns
  for ns in "$gk" "$g1" "$srv" "$out"; do
    if ip netns list | grep -qw -- "$ns"; then
      ip netns del "$ns" 2>/dev/null || true
    fi
  done
}

up() {
  down
  trap 'down' ERR
  ip netns add "$out"
  ip netns add "$srv"
  ip netns add "$g1"
  for ns in "$out" "$srv" "$g1"; do
    ip -n "$ns" link set lo up
  done
  ip -n "$out" link add srv0 type veth peer name out0 netns "$srv"
  ip -n "$out" addr add 198.51.100.1/24 dev srv0
  ip -n "$srv" addr add 198.51.100.2/24 dev out0
  ip -n "$out" link set srv0 up
  ip -n "$srv" link set out0 up
  # The guest speaks IPv4 only, so its own traffic stays small.
  ip netns exec "$g1" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1
  ip netns exec "$g1" sysctl -q -w net.ipv6.conf.default.disable_ipv6=1
  trap - ERR
}

guest() {
  [ $# -ge 2 ] || usage
  local ifname=$1 mac=$2 addr=${3:-10.254.254.2/24} gw=${4:-10.254.254.1}
  local tries=0
  # The daemon creates the interface; give it a bounded while to appear.
  until ip -n "$g1" link show "$ifname" >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -le 300 ] || { echo "netns.sh: no $ifname in $g1" >&2; exit 1; }
    sleep 0.1
  done
  ip -n "$g1" link set "$ifname" address "$mac"
  ip -n "$g1" addr add "$addr" dev "$ifname"
  ip -n "$g1" link set "$ifname" up
  ip -n "$g1" route add default via "$gw" dev "$ifname"
}

kernel() {
  trap 'ip netns del "$gk" 2>/dev/null || true' ERR
  ip netns add "$gk"
  ip -n "$gk" link set lo up
  ip -n "$out" link add gk0 type veth peer name out0 netns "$gk"
  ip -n "$out" addr add 10.99.0.1/24 dev gk0
  ip -n "$gk" addr add 10.99.0.2/24 dev out0
  ip -n "$out" link set gk0 up
  ip -n "$gk" link set out0 up
  ip -n "$gk" route add default via 10.99.0.1
  ip -n "$srv" route add 10.99.0.0/24 via 198.51.100.1
  ip netns exec "$out" sysctl -q -w net.ipv4.ip_forward=1
  trap - ERR
}

case "$cmd" in
  up) up ;;
  kernel) kernel ;;
  down) down ;;
  guest) guest "$@" ;;
  exec)
    [ $# -ge 2 ] || usage
    case "$1" in
      out) ns=$out ;;
      srv) ns=$srv ;;
      g1) ns=$g1 ;;
      gk) ns=$gk ;;
      *) usage ;;
    esac
    shift
    exec ip netns exec "$ns" "$@"
    ;;
  *) usage ;;
esac
