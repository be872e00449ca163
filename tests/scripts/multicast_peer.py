#!/usr/bin/env python3
"""The Unix side of the multicast test.

peer: a UDP socket on a port of its own, a member of --group on the loopback interface,
logging each datagram it gets as "PAYLOAD ttl N" (the TTL of its IP header) to --log. Writes
its port to --port-file once it listens; ends after --count datagrams or --lifetime seconds.

probe: whether a datagram sent to a group on the loopback interface comes back to a member
here (status 0) or not (1), within --lifetime seconds."""
import argparse
import os
import socket
import struct
import sys
import time

# Linux's numbers, for a Python without the names.
IP_RECVTTL = getattr(socket, "IP_RECVTTL", 12)
IP_TTL = getattr(socket, "IP_TTL", 2)
LOOPBACK = socket.inet_aton("127.0.0.1")


def member(group):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(group) + LOOPBACK)
    return s


def probe(args):
    try:
        with member(args.group) as r, socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, LOOPBACK)
            s.sendto(b"probe", (args.group, r.getsockname()[1]))
            r.settimeout(args.lifetime)
            return 0 if r.recv(64) == b"probe" else 1
    except OSError as e:
        print(f"multicast on the loopback interface: {e}", file=sys.stderr)
        return 1


def peer(args):
    deadline = time.monotonic() + args.lifetime
    with member(args.group) as s:
        s.setsockopt(socket.IPPROTO_IP, IP_RECVTTL, 1)
        # Whole or not at all: the script reads it as soon as it exists.
        partial = args.port_file + ".part"
        with open(partial, "w") as out:
            out.write(f"{s.getsockname()[1]}\n")
        os.rename(partial, args.port_file)
        for _ in range(args.count):
            left = deadline - time.monotonic()
            if left <= 0:
                break
            s.settimeout(left)
            try:
                data, ancillary, _, _ = s.recvmsg(2048, socket.CMSG_SPACE(4))
            except socket.timeout:
                break
            ttl = "?"
            for level, kind, value in ancillary:
                if level == socket.IPPROTO_IP and kind == IP_TTL:
                    ttl = struct.unpack("i", value[:4])[0]
            with open(args.log, "a") as out:
                out.write(f"{data.decode(errors='replace')} ttl {ttl}\n")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["peer", "probe"])
    parser.add_argument("--group", required=True)
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--count", type=int, default=2)
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    return probe(args) if args.mode == "probe" else peer(args)


if __name__ == "__main__":
    sys.exit(main())
