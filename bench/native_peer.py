#!/usr/bin/env python3
"""The sockets benchmark's echo peer, run outside Wine so that none of its work lands on the
wine server the measured side shares: listens on 127.0.0.1 and serves each connection on a
thread of its own, in several processes (--processes). Commands, one byte each: 'E' echo
everything until the end; 'S' then a little-endian int32 N and N bytes, answered with one
byte; 'Q' the peer ends. Prints "port N" once it listens; ends by itself after --lifetime
seconds."""
import argparse
import os
import signal
import socket
import struct
import sys
import threading
import time


def receive_exactly(connection, count):
    data = bytearray()
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def serve(connection):
    buffer = bytearray(64 * 1024)
    with connection:
        while True:
            command = receive_exactly(connection, 1)
            if command == b"E":
                while True:
                    n = connection.recv_into(buffer)
                    if n == 0:
                        return
                    connection.sendall(memoryview(buffer)[:n])
            elif command == b"S":
                header = receive_exactly(connection, 4)
                if header is None:
                    return
                (count,) = struct.unpack("<i", header)
                while count > 0:
                    n = connection.recv_into(buffer)
                    if n == 0:
                        return
                    count -= n
                connection.sendall(b"d")
            elif command == b"Q":
                if os.getpid() != PARENT:
                    os.kill(PARENT, signal.SIGKILL)
                os._exit(0)
            else:
                return


PARENT = os.getpid()


def follow_parent():
    # A serving copy ends with the process that printed the port.
    while os.getppid() == PARENT:
        time.sleep(0.2)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=1800)
    parser.add_argument("--processes", type=int, default=8)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    # Connections are served by several processes that share the listening socket, so the
    # interpreter's lock of one process does not bound many clients' round trips.
    for _ in range(args.processes - 1):
        if os.fork() == 0:
            threading.Thread(target=follow_parent, daemon=True).start()
            break
    else:
        print(f"port {listener.getsockname()[1]}", flush=True)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    while True:
        connection, _ = listener.accept()
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(connection,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
