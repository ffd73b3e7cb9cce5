#!/usr/bin/env python3
"""Writes a synthetic but realistic vector file for the benchmarks.

A GeoJSON FeatureCollection in spherical mercator metres (its "crs" member
names EPSG:3857, which GDAL reads; mapnik's layer is given the same srs).
Towns are scattered over the inhabited latitudes; around each one lie
buildings, land-use areas and lakes (some with islands) as polygons, and
streets, roads and rivers as lines, all with the same attributes, of every
kind (integers, doubles, booleans, text, and nulls). The same seed always
gives the same file.
"""

import argparse
import json
import math
import random

EARTH_RADIUS = 6378137.0
MAX_LATITUDE = 85.0511287798

SYLLABLES = ["ka", "lo", "mer", "ta", "vin", "do", "sal", "ber", "ost", "un",
             "ri", "gal", "en", "hav", "mo", "tor", "sel", "im", "ark", "ve"]
STREET_KINDS = ["Street", "Road", "Lane", "Avenue", "Way", "Row"]


def mercator(lon, lat):
    lat = max(-MAX_LATITUDE, min(MAX_LATITUDE, lat))
    x = math.radians(lon) * EARTH_RADIUS
    y = math.log(math.tan(math.pi / 4 + math.radians(lat) / 2)) * EARTH_RADIUS
    return x, y


def place_name(rng):
    return "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4))).capitalize()


def rounded(points):
    return [[round(x, 1), round(y, 1)] for x, y in points]


def blob(rng, cx, cy, radius, vertices, clockwise=False):
    """A closed, irregular, star-shaped ring around (cx, cy)."""
    phase = rng.uniform(0, 2 * math.pi)
    ring = []
    for k in range(vertices):
        angle = phase + 2 * math.pi * k / vertices
        r = radius * (0.75 + 0.25 * math.sin(3 * angle + phase)) * rng.uniform(0.9, 1.1)
        ring.append((cx + r * math.cos(angle), cy + r * math.sin(angle)))
    if clockwise:
        ring.reverse()
    ring.append(ring[0])
    return ring


def building(rng, cx, cy):
    """A small rotated rectangle, sometimes with a notch (an L shape)."""
    w, h = rng.uniform(8, 40), rng.uniform(8, 30)
    corners = [(-w, -h), (w, -h), (w, h), (-w, h)]
    if rng.random() < 0.3:
        corners = [(-w, -h), (w, -h), (w, 0), (0, 0), (0, h), (-w, h)]
    a = rng.uniform(0, math.pi)
    ring = [(cx + x * math.cos(a) - y * math.sin(a), cy + x * math.sin(a) + y * math.cos(a)) for x, y in corners]
    ring.append(ring[0])
    return ring


def walk(rng, x, y, steps, step_length, wiggle):
    """A wandering line: each step turns a little from the last heading."""
    heading = rng.uniform(0, 2 * math.pi)
    line = [(x, y)]
    for _ in range(steps):
        heading += rng.gauss(0, wiggle)
        x += step_length * rng.uniform(0.5, 1.5) * math.cos(heading)
        y += step_length * rng.uniform(0.5, 1.5) * math.sin(heading)
        line.append((x, y))
    return line


def feature(geometry_type, coordinates, properties):
    return {"type": "Feature", "geometry": {"type": geometry_type, "coordinates": coordinates},
            "properties": properties}


def near(rng, town):
    cx, cy, spread = town["x"], town["y"], town["spread"]
    return cx + rng.gauss(0, spread), cy + rng.gauss(0, spread)


def properties(fid, town, cls, name, size, count=None, flag=None):
    """Every feature has the same attributes, as in a layer of a GIS file:
    size is an area in square metres or a length in metres; count the levels
    of a building, the lanes of a road or the islands of a lake; flag tells a
    protected area, a one-way road or a navigable river. Null where they do
    not apply."""
    return {"id": fid, "class": cls, "name": name, "town": town["name"], "size": round(size, 1),
            "count": count, "flag": flag}


def polygon_feature(rng, fid, town):
    x, y = near(rng, town)
    pick = rng.random()
    if pick < 0.7:
        ring = building(rng, x, y)
        return feature("Polygon", [rounded(ring)],
                       properties(fid, town, "building", None, rng.uniform(60, 2000), count=rng.randint(1, 12)))
    if pick < 0.93:
        radius = rng.uniform(100, 1500)
        ring = blob(rng, x, y, radius, rng.randint(10, 50))
        cls = rng.choice(["park", "forest", "farmland", "residential", "industrial"])
        name = place_name(rng) + " " + rng.choice(["Park", "Wood", "Fields", "Estate"])
        return feature("Polygon", [rounded(ring)],
                       properties(fid, town, cls, name, math.pi * radius * radius, flag=rng.random() < 0.2))
    radius = rng.uniform(500, 6000)
    rings = [blob(rng, x, y, radius, rng.randint(40, 150))]
    for _ in range(rng.randint(0, 3)):
        ix, iy = x + rng.uniform(-0.4, 0.4) * radius, y + rng.uniform(-0.4, 0.4) * radius
        rings.append(blob(rng, ix, iy, radius * rng.uniform(0.05, 0.15), rng.randint(8, 24), clockwise=True))
    return feature("Polygon", [rounded(r) for r in rings],
                   properties(fid, town, "water", "Lake " + place_name(rng), math.pi * radius * radius,
                              count=len(rings) - 1))


def length(line):
    return sum(math.hypot(b[0] - a[0], b[1] - a[1]) for a, b in zip(line, line[1:]))


def line_feature(rng, fid, town):
    x, y = near(rng, town)
    pick = rng.random()
    if pick < 0.75:
        line = walk(rng, x, y, rng.randint(3, 30), rng.uniform(30, 120), 0.3)
        name = town["streets"][rng.randrange(len(town["streets"]))]
        props = properties(fid, town, "street", name, length(line), count=rng.choice([1, 2, 2, 2, 4]),
                           flag=rng.random() < 0.25)
    elif pick < 0.95:
        line = walk(rng, x, y, rng.randint(15, 80), rng.uniform(200, 800), 0.15)
        props = properties(fid, town, rng.choice(["primary", "secondary", "motorway"]),
                           "R" + str(rng.randint(1, 999)), length(line), count=rng.choice([2, 4, 6]), flag=False)
    else:
        line = walk(rng, x, y, rng.randint(100, 400), rng.uniform(100, 400), 0.2)
        props = properties(fid, town, "river", place_name(rng) + " River", length(line), flag=rng.random() < 0.3)
    return feature("LineString", rounded(line), props)


def towns(rng, count):
    result = []
    for _ in range(count):
        x, y = mercator(rng.uniform(-170, 175), rng.uniform(-45, 65))
        # Mercator stretches distances by 1 / cos(latitude); so do the towns.
        stretch = math.cosh(y / EARTH_RADIUS)
        name = place_name(rng)
        streets = [place_name(rng) + " " + rng.choice(STREET_KINDS) for _ in range(40)]
        result.append({"x": x, "y": y, "spread": rng.uniform(1000, 8000) * stretch, "name": name,
                       "streets": streets})
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the GeoJSON file to write")
    parser.add_argument("--polygons", type=int, default=40000)
    parser.add_argument("--lines", type=int, default=20000)
    parser.add_argument("--towns", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    places = towns(rng, args.towns)
    with open(args.output, "w") as out:
        out.write('{"type":"FeatureCollection",'
                  '"crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::3857"}},'
                  '"features":[\n')
        for fid in range(args.polygons + args.lines):
            town = rng.choice(places)
            f = polygon_feature(rng, fid, town) if fid < args.polygons else line_feature(rng, fid, town)
            if fid > 0:
                out.write(",\n")
            out.write(json.dumps(f, separators=(",", ":")))
        out.write("\n]}\n")


if __name__ == "__main__":
    main()
