#!/usr/bin/env python3
"""Drives soak.exe thread-server from Linux as curl would: rounds of 50 sequential GETs,
then 10 parallel clients making 5 GETs each, then one GET of 1 MiB, until --connections
connections were made. Every byte of every answer is compared; a request that goes
--timeout seconds without an answer fails the run. Ends the server with GET /quit.
Prints one line: "http ok N connections in S s (R/s)", or what failed (exit 1)."""
import argparse
import socket
import sys
import threading
import time

SIZES = [0, 1, 100, 1000, 1460, 4096, 10000, 65535, 65536, 100000, 262144, 300000]
BIG = 1 << 20
_patterns = {}


def pattern(size):
    # As soak.exe writes it: (at * 131 + size * 7 + (at >> 8)) & 0xFF.
    if size not in _patterns:
        _patterns[size] = bytes((at * 131 + size * 7 + (at >> 8)) & 0xFF for at in range(size))
    return _patterns[size]


class Failure(Exception):
    pass


def get(port, size, timeout):
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(f"GET /{size} HTTP/1.0\r\nHost: soak\r\n\r\n".encode())
        data = bytearray()
        while True:
            try:
                chunk = s.recv(1 << 20)
            except socket.timeout:
                raise Failure(f"GET /{size}: no answer for {timeout} s "
                              f"({len(data)} bytes after {time.monotonic() - started:.1f} s)")
            if not chunk:
                break
            data += chunk
    head, sep, body = bytes(data).partition(b"\r\n\r\n")
    if not sep or not head.startswith(b"HTTP/1.0 200"):
        raise Failure(f"GET /{size}: bad answer {bytes(data[:60])!r}")
    if body != pattern(size):
        at = next((i for i, (a, b) in enumerate(zip(body, pattern(size))) if a != b),
                  min(len(body), size))
        raise Failure(f"GET /{size}: {len(body)} bytes, first difference at {at}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--connections", type=int, required=True)
    parser.add_argument("--timeout", type=float, default=10.0)
    args = parser.parse_args()
    for size in SIZES + [BIG]:
        pattern(size)
    made = 0
    failures = []
    lock = threading.Lock()
    started = time.monotonic()

    def parallel_client(index):
        nonlocal made
        try:
            for k in range(5):
                get(args.port, SIZES[(index * 5 + k) % len(SIZES)], args.timeout)
                with lock:
                    made += 1
        except (OSError, Failure) as e:
            with lock:
                failures.append(str(e))

    try:
        while made < args.connections and not failures:
            for i in range(50):
                get(args.port, SIZES[i % len(SIZES)], args.timeout)
                made += 1
            clients = [threading.Thread(target=parallel_client, args=(i,)) for i in range(10)]
            for c in clients:
                c.start()
            for c in clients:
                c.join()
            if failures:
                break
            get(args.port, BIG, args.timeout)
            made += 1
    except (OSError, Failure) as e:
        failures.append(str(e))
    elapsed = time.monotonic() - started
    try:
        with socket.create_connection(("127.0.0.1", args.port), timeout=args.timeout) as s:
            s.sendall(b"GET /quit HTTP/1.0\r\n\r\n")
            s.recv(16)
    except OSError:
        pass
    if failures:
        print(f"http failed after {made} connections in {elapsed:.1f} s: {failures[0]}")
        return 1
    print(f"http ok {made} connections in {elapsed:.1f} s ({made / elapsed:.1f}/s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
