#!/usr/bin/env python3
"""A station's ring as a SeedLink 4.0 server reports it in INFO STREAMS.

  seedlink_info.py info PORT [NET_STA]
      prints "START_SEQ END_SEQ RECORDS HOURS" (END_SEQ is the next sequence number).
  seedlink_info.py wait PORT LEAST SECONDS START [NET_STA]
      asks again (a new connection each time, every 5 ms while refused) until the ring holds
      LEAST: a count of records, or with an "h" after it the hours of data its streams span;
      prints the seconds from START (an epoch time) to that answer. Status 1 on time-out.
"""
import json
import socket
import struct
import sys
import time
from datetime import datetime


def recv_until(sock, data, size):
    while len(data) < size:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def streams(port, station, timeout=10.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(b"SLPROTO 4.0\r\nINFO STREAMS\r\n")
        data = b""
        while True:
            data = recv_until(s, data, 2)
            if data.startswith(b"OK\r\n"):
                data = data[4:]
                continue
            if data.startswith(b"ERROR"):
                raise ConnectionError(data.split(b"\r\n")[0].decode(errors="replace"))
            data = recv_until(s, data, 17)
            size = struct.unpack("<I", data[4:8])[0]
            head = 17 + data[16]
            data = recv_until(s, data, head + size)
            info = json.loads(data[head:head + size])
            break
    for entry in info.get("station", []):
        if entry.get("id") == station:
            return entry
    return None


def parse_time(text):
    return datetime.fromisoformat(text.rstrip("Z")[:26])


def summary(entry):
    if entry is None:
        return 0, 0, 0, 0.0
    hours = 0.0
    for stream in entry.get("stream", []):
        span = parse_time(stream["end_time"]) - parse_time(stream["start_time"])
        hours = max(hours, span.total_seconds() / 3600)
    return entry["start_seq"], entry["end_seq"], entry["end_seq"] - entry["start_seq"], hours


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "info":
        station = sys.argv[3] if len(sys.argv) > 3 else "XX_ORVX"
        start, end, records, hours = summary(streams(int(sys.argv[2]), station))
        print(start, end, records, "%.3f" % hours)
        return 0
    if len(sys.argv) >= 6 and sys.argv[1] == "wait":
        port, limit, begin = int(sys.argv[2]), float(sys.argv[4]), float(sys.argv[5])
        by_hours = sys.argv[3].endswith("h")
        least = float(sys.argv[3].rstrip("h"))
        station = sys.argv[6] if len(sys.argv) > 6 else "XX_ORVX"
        deadline = time.time() + limit
        while time.time() < deadline:
            try:
                _, _, records, hours = summary(streams(port, station))
                if (hours if by_hours else records) >= least:
                    print("%.3f" % (time.time() - begin))
                    return 0
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.005)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
