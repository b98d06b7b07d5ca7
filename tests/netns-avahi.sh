#!/bin/sh
# Runs a command in a network of its own, with a system bus and (unless
# --no-avahi) an Avahi daemon of its own, so that no multicast leaves the
# machine. Meant to be started as
#   unshare --net --mount --pid --fork --mount-proc --kill-child sh netns-avahi.sh [--no-avahi] COMMAND...
# so that the daemons end with the namespace.
set -eu
avahi=yes
if [ "${1:-}" = "--no-avahi" ]; then
    avahi=no
    shift
fi
# A private /run: the host's bus and daemons stay out of sight.
mount --make-rprivate /
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus
ip link set lo up
ip link set lo multicast on
unset DBUS_SYSTEM_BUS_ADDRESS
dbus-daemon --system --fork
if [ "$avahi" = yes ]; then
    avahi-daemon --no-drop-root --no-chroot -D
fi
"$@"
