#!/usr/bin/env bash
# setup.sh [--ci]: install the Debian packages of packages.txt that this
# machine lacks. As root it installs them with apt-get; otherwise it prints
# the command to run and fails. With everything present it installs nothing
# and returns at once. --ci adds the packages only CI's extra stages need.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

with_ci=0
case "${1:-}" in
  "") ;;
  --ci) with_ci=1 ;;
  *) echo "setup.sh error: unknown argument '$1' (usage: setup.sh [--ci])" >&2; exit 2 ;;
esac

# Package names of packages.txt: the first word of each line that is not a
# comment; lines whose why starts with "ci:" only with --ci.
wanted=()
while IFS= read -r line; do
  name=${line%%#*}
  name=${name//[[:space:]]/}
  [ -n "$name" ] || continue
  why=${line#*#}
  why=${why#"${why%%[![:space:]]*}"}
  if [ "$with_ci" = 0 ] && [ "${why#ci:}" != "$why" ]; then continue; fi
  wanted+=("$name")
done < "$here/packages.txt"

if ! command -v dpkg-query >/dev/null; then
  echo "setup.sh error: no dpkg-query: this is not a Debian system; install the packages of packages.txt by hand" >&2
  exit 1
fi
# One dpkg-query for all of them: those not fully installed are missing.
# dpkg-query fails when it knows a name not at all; its output still counts.
status=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${wanted[@]}" 2>/dev/null || true)
installed=" $(awk '$2 == "ii" { printf "%s ", $1 }' <<<"$status")"
missing=()
for p in "${wanted[@]}"; do
  case "$installed" in *" $p "*) ;; *) missing+=("$p") ;; esac
done
[ ${#missing[@]} -gt 0 ] || exit 0

install="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" != 0 ]; then
  echo "setup.sh error: missing Debian packages: ${missing[*]}" >&2
  echo "setup.sh error: run as root: apt-get update && $install" >&2
  exit 1
fi
echo "setup.sh: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
