#!/usr/bin/env python3
"""A DNS server for the slow-lookup benchmark: answers every A query with 127.0.0.1 (and
every other type with no records) after a fixed delay, each query on a thread of its own so
that lookups in flight overlap as they would against a real, distant resolver.

    python3 bench/slow_dns.py [--port 53] [--delay-ms 50]
"""
import argparse
import socket
import struct
import threading
import time


def answer(query: bytes) -> bytes:
    if len(query) < 12:
        return b""
    ident, _flags, qdcount = struct.unpack("!HHH", query[:6])
    if qdcount != 1:
        return b""
    end = 12
    while end < len(query) and query[end] != 0:
        end += query[end] + 1
    end += 1
    if end + 4 > len(query):
        return b""
    qtype = struct.unpack("!H", query[end:end + 2])[0]
    question = query[12:end + 4]
    ancount = 1 if qtype == 1 else 0
    header = struct.pack("!HHHHHH", ident, 0x8180, 1, ancount, 0, 0)
    body = question
    if ancount:
        body += b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + socket.inet_aton("127.0.0.1")
    return header + body


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--delay-ms", type=int, default=50)
    args = parser.parse_args()
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", args.port))
    print("ready", flush=True)

    def reply(data: bytes, peer) -> None:
        time.sleep(args.delay_ms / 1000.0)
        out = answer(data)
        if out:
            server.sendto(out, peer)

    while True:
        data, peer = server.recvfrom(4096)
        threading.Thread(target=reply, args=(data, peer), daemon=True).start()


if __name__ == "__main__":
    main()
