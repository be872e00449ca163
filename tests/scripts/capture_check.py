#!/usr/bin/env python3
"""Reads a capture file of the server back with tshark and compares it with what
capture_client wrote beside its run (DIR/PORT.up, PORT.down, udp.txt, refused, abort,
threads, pid). Prints one line per fault; exit status 0 when there is none.

    capture_check.py clean FILE...          each file is read without a warning
    capture_check.py streams FILE DIR...    the file holds exactly the TCP streams and the
                                            datagrams of the DIRs, byte for byte, and the
                                            comments name the program and its threads"""
import glob
import os
import re
import subprocess
import sys

ROOT_NOTICE = re.compile(r'^Running as user "root" and group "root"\. This could be dangerous\.$')
# Severity "Warning" in tshark's expert summary; an RST is one, and the tests make RSTs.
EXPECTED_WARNINGS = ("Connection reset (RST)",)
faults = []


def fault(text):
    faults.append(text)
    print("FAIL: " + text)


def tshark(*args):
    run = subprocess.run(["tshark", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = [l for l in run.stderr.decode(errors="replace").splitlines() if not ROOT_NOTICE.match(l)]
    return run.returncode, run.stdout.decode(errors="replace"), lines


def check_clean(path):
    rc, out, err = tshark("-r", path, "-q", "-z", "expert,warn")
    if rc != 0 or err:
        fault(f"{path}: tshark status {rc}, said: {' | '.join(err)}")
        return
    # The summary's rows: frequency, group, protocol, text.
    for line in out.splitlines():
        m = re.match(r"^\s+(\d+)\s+(\S+)\s+(\S+)\s+(.+)$", line)
        if m and not m.group(4).startswith(EXPECTED_WARNINGS):
            fault(f"{path}: tshark warns: {m.group(4)} ({m.group(1)} times)")


def follow_streams(path, count):
    args = ["-r", path, "-q"]
    for n in range(count):
        args += ["-z", f"follow,tcp,raw,{n}"]
    rc, out, err = tshark(*args)
    streams = {}
    current = None
    for line in out.splitlines():
        if line.startswith("Filter: tcp.stream eq "):
            current = {"n": int(line.split()[-1]), "nodes": [], "data": [bytearray(), bytearray()]}
            streams[current["n"]] = current
        elif current is not None and line.startswith("Node "):
            host, port = line.split(": ", 1)[1].rsplit(":", 1)
            current["nodes"].append(int(port))
        elif current is not None and re.fullmatch(r"\t?[0-9a-f]+", line):
            side = 1 if line.startswith("\t") else 0
            current["data"][side] += bytes.fromhex(line.strip())
    return streams


def fields(path, display, names):
    args = ["-r", path, "-Y", display, "-T", "fields", "-E", "separator=|"]
    for name in names:
        args += ["-e", name]
    rc, out, err = tshark(*args)
    return [line.split("|") for line in out.splitlines() if line]


def check_streams(path, dirs):
    expected = {}
    datagrams = []
    refused = []
    aborted = []
    threads = set()
    pids = set()
    for d in dirs:
        for up in glob.glob(os.path.join(d, "*.up")):
            port = int(os.path.basename(up)[:-3])
            with open(up, "rb") as f, open(up[:-3] + ".down", "rb") as g:
                expected[port] = (f.read(), g.read())
        if os.path.exists(os.path.join(d, "udp.txt")):
            with open(os.path.join(d, "udp.txt")) as f:
                datagrams += [tuple(l.split()) for l in f if l.strip()]
        for name, into in (("refused", refused), ("abort", aborted)):
            if os.path.exists(os.path.join(d, name)):
                with open(os.path.join(d, name)) as f:
                    into += [int(l) for l in f if l.strip()]
    for d in {os.path.dirname(d.rstrip("/")) for d in dirs} | set(dirs):
        for name, into in (("threads", threads), ("pid", pids)):
            if os.path.exists(os.path.join(d, name)):
                with open(os.path.join(d, name)) as f:
                    into |= {l.strip() for l in f if l.strip()}

    # Streams: tshark numbers them; node 0 is the end whose SYN came first, or the first
    # packet's sender.
    syns = fields(path, "tcp.flags.syn == 1 && tcp.flags.ack == 0", ["tcp.stream", "tcp.srcport", "tcp.dstport"])
    count = len({int(r[0]) for r in fields(path, "tcp", ["tcp.stream"])})
    streams = follow_streams(path, count)
    refused_streams = {int(r[0]) for r in syns if int(r[2]) in refused}
    seen = set()
    for n, s in streams.items():
        if n in refused_streams:
            continue
        if len(s["nodes"]) != 2:
            fault(f"stream {n}: tshark shows nodes {s['nodes']}")
            continue
        client = s["nodes"][0]
        if client not in expected:
            fault(f"stream {n}: from port {client}, which no connection of the program had")
            continue
        seen.add(client)
        up, down = expected[client]
        for side, want, name in ((0, up, "up"), (1, down, "down")):
            got = bytes(s["data"][side])
            if got != want:
                fault(f"stream {n} (port {client}) {name}: {len(got)} bytes, {len(want)} sent")
    for port in sorted(set(expected) - seen):
        fault(f"the connection from port {port} is not in the capture")
    # Every connection opened in view shows its handshake.
    syn_ports = {int(r[1]) for r in syns}
    for port in expected:
        if port not in syn_ports:
            fault(f"the connection from port {port} has no SYN")
    for port in refused:
        rst = fields(path, f"tcp.srcport == {port} && tcp.flags.reset == 1", ["frame.number"])
        if not any(int(r[2]) == port for r in syns) or not rst:
            fault(f"the refused connect to port {port} shows no SYN answered by an RST")
    for port in aborted:
        rst = fields(path, f"tcp.srcport == {port} && tcp.flags.reset == 1", ["frame.number"])
        if len(rst) != 1:
            fault(f"the abortive close from port {port} shows {len(rst)} RSTs, not 1")
    # Segments stay within one IPv4 packet.
    big = fields(path, "tcp.len > 65495", ["frame.number"])
    if big:
        fault(f"{len(big)} TCP segments over 65495 bytes")

    got = [tuple(r) for r in fields(path, "udp", ["udp.srcport", "udp.dstport", "udp.payload"])]
    got = [(a, b, p.replace(":", "")) for a, b, p in got]
    if got != datagrams:
        fault(f"{len(got)} datagrams in the capture, {len(datagrams)} sent, or they differ")

    rows = fields(path, "frame", ["frame.comment"])
    pattern = re.compile(r"^pid=(\d+) program=capture_client\.exe tid=(\d+) socket=\d+$")
    for (comment,) in rows:
        m = pattern.match(comment)
        if not m:
            fault(f"a packet's comment does not name the program: [{comment}]")
            break
        if m.group(1) not in pids or m.group(2) not in threads:
            fault(f"a packet's comment names pid {m.group(1)} thread {m.group(2)}, not the program's")
            break
    print(f"{path}: {len(streams)} TCP streams, {len(got)} datagrams, {len(rows)} packets")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    if sys.argv[1] == "clean":
        for path in sys.argv[2:]:
            check_clean(path)
    elif sys.argv[1] == "streams":
        check_clean(sys.argv[2])
        check_streams(sys.argv[2], sys.argv[3:])
    else:
        print(__doc__)
        return 2
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
