#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example host program on the simulated dock:
# lists the dock, updates the dock hub's firmware from an image one version above the one it
# runs, resets the hub, lists it again with its new version, then runs the same update a second
# time, which finds the hub up to date (UpgradeOnly is set in bin/dock/ZQHub.ini).
# With arguments, runs the host once with them instead, on the dock as it was left.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" "$root/build"
bin="$root/build/bin"
host="$bin/zqfw_host"
export ZQ_SIM_MACHINE="$bin/dock.json"
if [ $# -gt 0 ]; then
  exec "$host" "$@"
fi

# The dock's module folder: its settings, the image files the host names, the hub's flash,
# which each host run loads and saves back (so the runs below see one dock).
dock="$bin/dock"
chip=5 revision=50 bonding=105  # the dock hub: a ZQ4796, chip version 50, bonding 105
echo "== A fresh dock: both banks of the hub's flash at version 0x0105"
"$bin/make_hub_image" --chip $chip --revision $revision --layout rom --version 0x0105 "$dock/dock-flash.bin"

step() { echo; echo "== $*"; }
# bcdDevice of hub 1 in a listing: the version its hub code runs.
running() { awk '/^Hub 1 /{for (i = 1; i < NF; ++i) if ($i == "bcdDevice") print $(i + 1)}'; }

step "The dock"
listing="$("$host")"
echo "$listing"
old="$(running <<<"$listing")"
new="$(printf '%04X' $((16#$old + 1)))"
image="hub-$new.bin"  # the host's file names are taken from the module folder

step "An image for the dock hub's chip at version $new"
"$bin/make_hub_image" --chip $chip --revision $revision --bonding $bonding --kind 0 --version "0x$new" "$dock/$image"
echo "$dock/$image"

step "Updating the dock hub's firmware to $new"
"$host" --update 1 0 0 "$image"

step "Resetting the dock hub"
"$host" --reset 1

step "The dock after the update"
listing="$("$host")"
echo "$listing"
now="$(running <<<"$listing")"
if [ "$now" != "$new" ]; then
  echo "The dock hub runs $now, not $new." >&2
  exit 1
fi

step "The same update again"
set +e
again="$("$host" --update 1 0 0 "$image")"
status=$?
set -e
echo "$again"
if [ $status -eq 0 ] || ! grep -q "firmware is up to date" <<<"$again"; then
  echo "The second update did not find the hub up to date." >&2
  exit 1
fi
echo
echo "The dock hub runs $new; the second run found it up to date."
