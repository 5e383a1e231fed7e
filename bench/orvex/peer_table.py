#!/usr/bin/env python3
"""Prints the figures the peer benches recorded as a Markdown table: one row per figure, the
station's and the peer's min / median / max over the runs, and the same of their ratio taken
run by run (station / peer; below 1 the station needs less of it).

  peer_table.py RESULTS

RESULTS has one line per figure and run: LABEL, UNIT, PEER, RUN, STATION, PEER_VALUE, tab
separated ("-" for a figure not taken).
"""
import statistics
import sys


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def fmt(x):
    if x is None:
        return "-"
    if x == 0:
        return "0"
    if abs(x) >= 100:
        return "%.0f" % x
    if abs(x) >= 10:
        return "%.1f" % x
    if abs(x) >= 1:
        return "%.2f" % x
    return "%.3g" % x


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    if len(values) == 1:
        return fmt(values[0])
    return "%s / %s / %s" % (fmt(min(values)), fmt(statistics.median(values)), fmt(max(values)))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    rows = {}
    for line in open(sys.argv[1]):
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 6:
            continue
        label, unit, peer, run, station, other = fields
        row = rows.setdefault((label, unit), {"peer": peer, "station": [], "other": [], "ratio": []})
        s, o = number(station), number(other)
        row["station"].append(s)
        row["other"].append(o)
        row["ratio"].append(s / o if s is not None and o not in (None, 0) else None)
    runs = max((len(r["station"]) for r in rows.values()), default=0)
    print("| figure (min / median / max of %d runs) | station | peer | station / peer |" % runs)
    print("|---|---|---|---|")
    for (label, unit), row in rows.items():
        print("| %s (%s) | %s | %s: %s | %s |" % (label, unit, spread(row["station"]), row["peer"],
                                              spread(row["other"]), spread(row["ratio"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
