#!/usr/bin/env python3
"""A TCP echo peer on 127.0.0.1 for the end-to-end tests: echoes each connection until the
other side ends its sending, then closes it. Writes its port to --port-file once it listens
and one line "echoed N" to --log per finished connection. Ends by itself after --lifetime
seconds, so a test that is killed leaves nothing running for long."""
import argparse
import os
import socket
import threading
import time


def serve(connection, log, lock):
    total = 0
    with connection:
        while True:
            data = connection.recv(65536)
            if not data:
                break
            connection.sendall(data)
            total += len(data)
    with lock, open(log, "a") as out:
        out.write(f"echoed {total}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()
    deadline = time.monotonic() + args.lifetime
    lock = threading.Lock()
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        listener.settimeout(0.5)
        # Whole or not at all: the launcher reads it as soon as it exists.
        partial = args.port_file + ".part"
        with open(partial, "w") as out:
            out.write(str(listener.getsockname()[1]))
        os.replace(partial, args.port_file)
        while time.monotonic() < deadline:
            try:
                connection, _ = listener.accept()
            except socket.timeout:
                continue
            connection.settimeout(None)
            threading.Thread(target=serve, args=(connection, args.log, lock), daemon=True).start()


if __name__ == "__main__":
    main()
