#!/bin/sh
# A Windows test program killed under wine part way leaves what it made in the wine prefix's
# folder for temporary files, named with its process id; the next run of the program removes
# it. The program runs as a copy of a name of its own, so that the kill reaches it alone.
# Called by CTest as:
#   sh killed_under_wine.sh TEMP PREFIX PROGRAM "LONG-ARGUMENTS" "NEXT-ARGUMENTS" EMULATOR...
# where TEMP is a pattern of the prefix's Temp, PREFIX how the names there start, and the
# program runs as EMULATOR... PROGRAM ARGUMENTS.
set -u
temp=$1 prefix=$2 program=$3 long=$4 next=$5
shift 5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name="killed-$$-$(basename "$program")"
cp "$program" "$work/$name"
entries() { ls -d $temp/$prefix* 2>/dev/null | sort; }

before=$(entries)
left=""
# A run may end the test that made the entry between its sight and the kill: tried again.
for attempt in 1 2 3 4 5; do
  # shellcheck disable=SC2086
  "$@" "$work/$name" $long >/dev/null 2>&1 &
  started=$!
  new=""
  for tick in $(seq 600); do
    new=$(entries | grep -vxF "$before" | head -n 1)
    [ -n "$new" ] && break
    sleep 0.1
  done
  pkill -KILL -f "$name" 2>/dev/null
  wait "$started" 2>/dev/null
  if [ -n "$new" ] && [ -e "$new" ]; then
    left=$new
    break
  fi
done
if [ -z "$left" ]; then
  echo "the killed program left nothing to remove in five tries"
  exit 1
fi
# shellcheck disable=SC2086
"$@" "$work/$name" $next >/dev/null 2>&1
if [ -e "$left" ]; then
  echo "the next run left what the killed one made: $left"
  exit 1
fi
echo "the next run removed what the killed one left: $left"
