#pragma once

// Descriptors the process keeps for itself whatever the number of
// connections: a resolver thread's wake-up descriptor, the resolver's own
// files and sockets, the interface list's netlink socket, a log file being
// reopened. Connections are accepted only while this many stay free, so
// none of those can run out (Qt and GLib abort when a thread cannot get its
// wake-up descriptor).
constexpr int DescriptorReserve = 16;

// How many more descriptors the process could open now without going below
// `keep` free ones, counting at most `most` (found by duplicating `probe`,
// any open descriptor). Returns `most` when probe is not open.
int DescriptorHeadroom(int probe, int keep, int most);
