#!/usr/bin/env python3
"""Serial day numbers of calendar dates and times, computed independently of the engine.

A serial counts days since 30 December 1899 (day 0); its fraction is the time of day.  For a
date before day 0 the fraction still counts forward from the day's start, so the serial is
the (negative) day number plus the time's fraction.  Python's datetime uses the proleptic
Gregorian calendar, which is the calendar of the engine's dates from 1000 to 3200.

Prints one line per case: year month day hour minute second serial.
"""
import datetime
import random

EPOCH = datetime.datetime(1899, 12, 30)


def serial(t):
    delta = t - EPOCH
    return delta.days + delta.seconds / 86400.0


def main():
    cases = [
        (1000, 1, 1, 0, 0, 0),
        (1000, 12, 31, 23, 59, 59),
        (1582, 10, 15, 0, 0, 0),
        (1600, 2, 29, 6, 0, 0),
        (1700, 2, 28, 0, 0, 0),
        (1700, 3, 1, 0, 0, 0),
        (1800, 1, 1, 12, 0, 0),
        (1850, 6, 15, 12, 0, 0),
        (1899, 12, 29, 18, 0, 0),
        (1899, 12, 30, 0, 0, 0),
        (1899, 12, 31, 6, 30, 0),
        (1900, 1, 1, 0, 0, 0),
        (1900, 2, 28, 0, 0, 0),
        (1900, 3, 1, 0, 0, 0),
        (1985, 12, 1, 0, 0, 0),
        (1999, 12, 31, 23, 59, 59),
        (2000, 2, 29, 0, 0, 0),
        (2000, 3, 1, 0, 0, 0),
        (2100, 2, 28, 12, 0, 0),
        (2100, 3, 1, 0, 0, 0),
        (2400, 2, 29, 0, 0, 0),
        (3199, 12, 31, 23, 59, 59),
        (3200, 1, 1, 0, 0, 0),
    ]
    rng = random.Random(20261227)
    first = datetime.datetime(1000, 1, 1).toordinal()
    last = datetime.datetime(3199, 12, 31).toordinal()
    for _ in range(600):
        d = datetime.date.fromordinal(rng.randint(first, last))
        cases.append((d.year, d.month, d.day, rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)))
    for y, mo, d, h, mi, s in cases:
        print(y, mo, d, h, mi, s, repr(serial(datetime.datetime(y, mo, d, h, mi, s))))


if __name__ == "__main__":
    main()
