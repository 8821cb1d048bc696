#!/usr/bin/env python3
"""Reference values of the WGS-84 to GCJ-02 offset, computed apart from the library.

Written from the published formula on its own (Python doubles, math module), so the table in
tests/array_position_test.cpp checks the library against a second implementation. Run it to
print the table again: python3 tests/oracle/gcj02.py
"""
import math

A = 6378245.0
EE = 0.00669342162296594323


def offsets(lng, lat):
    x, y = lng - 105.0, lat - 35.0
    waves = (20.0 * math.sin(6.0 * x * math.pi) + 20.0 * math.sin(2.0 * x * math.pi)) * 2.0 / 3.0
    d_lat = (-100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * math.sqrt(abs(x))
             + waves
             + (20.0 * math.sin(y * math.pi) + 40.0 * math.sin(y / 3.0 * math.pi)) * 2.0 / 3.0
             + (160.0 * math.sin(y / 12.0 * math.pi) + 320 * math.sin(y * math.pi / 30.0)) * 2.0 / 3.0)
    d_lng = (300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * math.sqrt(abs(x))
             + waves
             + (20.0 * math.sin(x * math.pi) + 40.0 * math.sin(x / 3.0 * math.pi)) * 2.0 / 3.0
             + (150.0 * math.sin(x / 12.0 * math.pi) + 300.0 * math.sin(x / 30.0 * math.pi)) * 2.0 / 3.0)
    return d_lat, d_lng


def gcj02(lat, lng):
    if lng < 72.004 or lng > 137.8347 or lat < 0.8293 or lat > 55.8271:
        return lat, lng
    d_lat, d_lng = offsets(lng, lat)
    rad = lat / 180.0 * math.pi
    magic = 1 - EE * math.sin(rad) ** 2
    d_lat = d_lat * 180.0 / ((A * (1 - EE)) / (magic * math.sqrt(magic)) * math.pi)
    d_lng = d_lng * 180.0 / (A / math.sqrt(magic) * math.cos(rad) * math.pi)
    return lat + d_lat, lng + d_lng


POINTS = [(22.5431, 114.0579), (39.9042, 116.4074), (31.2304, 121.4737), (55.8271, 72.004),
          (0.8293, 137.8347), (30.0, 105.0), (45.75, 126.65)]

if __name__ == "__main__":
    for lat, lng in POINTS:
        glat, glng = gcj02(lat, lng)
        print("        {%r, %r, %.17g, %.17g}," % (lat, lng, glat, glng))
