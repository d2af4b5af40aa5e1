#!/bin/sh
# Device report of the Veltrano client's diagnosis: the facts support asks for first when a
# connection misbehaves. Reads local state only; sends nothing anywhere.
# Usage: diagnosis.sh REPORT_FILE   (the report is written there, replacing it)
set -u
[ $# -eq 1 ] || { echo "usage: $0 REPORT_FILE" >&2; exit 2; }
exec >"$1" 2>&1 </dev/null
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export LC_ALL=C

section() { printf '\n========== %s ==========\n' "$1"; }
have() { command -v "$1" >/dev/null 2>&1; }
show() { [ -r "$1" ] && { echo "--- $1"; cat "$1"; }; }

echo "Veltrano device report, $(date '+%Y-%m-%d %H:%M:%S %z')"

section "Operating system"
show /etc/os-release
section "Kernel"
uname -a

section "Addresses"
if have ip; then ip -details address show; else show /proc/net/if_inet6; fi

section "Routes"
if have ip; then
  ip -4 route show table all
  echo
  ip -6 route show
  echo
  ip rule show
else
  show /proc/net/route
fi

section "Resolver"
show /etc/resolv.conf
show /etc/nsswitch.conf
if have resolvectl; then timeout 5 resolvectl status --no-pager; fi

section "Link state"
if have ip; then ip -statistics link show; fi
for dev in /sys/class/net/*; do
  [ -e "$dev" ] || continue
  printf '%s: operstate=%s carrier=%s mtu=%s\n' "${dev##*/}" \
    "$(cat "$dev/operstate" 2>/dev/null)" "$(cat "$dev/carrier" 2>/dev/null)" \
    "$(cat "$dev/mtu" 2>/dev/null)"
done
exit 0
