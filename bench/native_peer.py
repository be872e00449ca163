#!/usr/bin/env python3
"""The sockets benchmark's echo peer, run outside Wine so that none of its work lands on the
wine server the measured side shares: listens on 127.0.0.1 and serves each connection on a
thread of its own. Commands, one byte each: 'E' echo everything until the end; 'S' then a
little-endian int32 N and N bytes, answered with one byte; 'Q' the peer ends. Prints
"port N" once it listens; ends by itself after --lifetime seconds."""
import argparse
import os
import socket
import struct
import sys
import threading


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
                os._exit(0)
            else:
                return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=1800)
    args = parser.parse_args()
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    print(f"port {listener.getsockname()[1]}", flush=True)
    while True:
        connection, _ = listener.accept()
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(connection,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
