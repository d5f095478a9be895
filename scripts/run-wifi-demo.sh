#!/usr/bin/env bash
# On a fresh Debian 12 machine: installs what the build needs, builds the lumra runner (Release,
# in build-release) and plays the two-phone Wi-Fi demo. Two network namespaces joined by a veth
# pair stand for one Wi-Fi network; one lumra runs in each, with its own sandbox, photo library
# and device name, joined to the same network name. "Alice" (app/wifi-send.lumra) offers a photo
# of her album to "Bob" (app/wifi-receive.lumra), who accepts it, fetches it and lists it among
# his received files. Both outputs are printed, labelled; the exit status is non-zero when either
# phone failed. Arguments go to both lumra processes (for example --timeout 120 on a slow
# machine). Making namespaces needs root: the script runs itself again with sudo.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=LUMRA_BUILD_DIR,LUMRA_JOBS bash "$0" "$@"
fi
cd "$(dirname "$0")/.."
source scripts/build-lumra.sh

prefix="lumra-wifidemo-"
# Namespaces of earlier runs that were stopped before their clean-up.
for ns in $(ip netns list | awk '{print $1}' | grep "^$prefix" || true); do
  owner=${ns#"$prefix"}
  owner=${owner%%-*}
  kill -0 "$owner" 2>/dev/null || ip netns del "$ns" 2>/dev/null || true
done

sender_ns=$prefix$$-alice
receiver_ns=$prefix$$-bob
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  ip netns del "$sender_ns" 2>/dev/null || true
  ip netns del "$receiver_ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$sender_ns"
ip netns add "$receiver_ns"
ip link add veth0 netns "$sender_ns" type veth peer name veth0 netns "$receiver_ns"
ip -n "$sender_ns" addr add 10.204.0.1/24 dev veth0
ip -n "$receiver_ns" addr add 10.204.0.2/24 dev veth0
for ns in "$sender_ns" "$receiver_ns"; do
  # Each phone serves its hosts from its own devservice on loopback.
  ip -n "$ns" link set lo up
  ip -n "$ns" link set veth0 up
  if ! ip -n "$ns" -o link show lo | grep -q '[<,]UP[,>]'; then
    echo "run-wifi-demo: loopback is not up in $ns" >&2
    exit 1
  fi
done

lumra=$build/app/lumra
run_phone() {  # namespace, device name, script, output
  exec ip netns exec "$1" "$lumra" --timeout 60 "${extra[@]}" --sandbox "$work/$2" \
    --set device.name="$2" --set wifi.ssid=LumraDemo "$3" >"$4" 2>&1
}
extra=("$@")
run_phone "$receiver_ns" Bob app/wifi-receive.lumra "$work/bob.out" &
pids+=($!)
# Alice's phone joins once Bob's is on its transfer screen (its first dump): Bob then lists
# Alice as soon as she announces herself, before she can offer him anything.
for ((i = 0; i < 1200; i++)); do
  grep -q -- '--- line' "$work/bob.out" 2>/dev/null && break
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.1
done
status=0
if grep -q -- '--- line' "$work/bob.out" 2>/dev/null; then
  run_phone "$sender_ns" Alice app/wifi-send.lumra "$work/alice.out" &
  pids+=($!)
  wait "${pids[1]}" || status=$?
else
  echo "(not started: Bob's phone did not reach its transfer screen)" >"$work/alice.out"
  status=1
fi
echo "===== Alice, the sending phone (exit $status) ====="
cat "$work/alice.out"
receiver_status=0
wait "${pids[0]}" || receiver_status=$?
pids=()
echo "===== Bob, the receiving phone (exit $receiver_status) ====="
cat "$work/bob.out"
if ((status != 0 || receiver_status != 0)); then
  echo "run-wifi-demo: the transfer failed (Alice $status, Bob $receiver_status)" >&2
  exit 1
fi
