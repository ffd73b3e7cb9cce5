#!/usr/bin/env bash
# Regenerates the raster check program's input data in this directory:
#   natural_earth.tif  an invented world (continents, shaded seas, ice caps,
#                      a graticule)
#                      in spherical mercator, 1024 x 1024 pixels, epsg:3857
#   256x256.png        the same world at 256 x 256, without georeferencing
#   raster_style.xml   the style "style" that draws a raster layer
# The world is drawn by the Python below from formulas alone; GDAL's tools
# georeference it and project it to mercator. Needs python3 and gdal-bin.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The world in longitude and latitude (plate carree), 2048 x 1024, as PPM.
python3 - "$scratch/world.ppm" <<'PY'
import math, sys

WIDTH, HEIGHT = 2048, 1024
# Continent cores: longitude, latitude, radius in degrees.
CORES = [(-100, 48, 24), (-80, 62, 14), (-42, 72, 10), (-62, -14, 17), (-68, -38, 9),
         (18, 6, 20), (26, -20, 12), (12, 50, 11), (60, 55, 26), (100, 45, 24),
         (105, 20, 10), (78, 20, 8), (134, -25, 13), (146, 38, 5), (0, -84, 14)]

def distance(lon1, lat1, lon2, lat2):
    p1, p2 = math.radians(lat1), math.radians(lat2)
    c = (math.sin(p1) * math.sin(p2) +
         math.cos(p1) * math.cos(p2) * math.cos(math.radians(lon1 - lon2)))
    return math.degrees(math.acos(max(-1.0, min(1.0, c))))

def height(lon, lat):
    h = max(1.0 - distance(lon, lat, clon, clat) / r for clon, clat, r in CORES)
    # Ragged coasts: a few waves of falling size.
    l, p = math.radians(lon), math.radians(lat)
    h += 0.14 * math.sin(7 * l + 3 * p) * math.cos(5 * p - 2 * l)
    h += 0.07 * math.sin(17 * l + 1.3) * math.sin(13 * p + 0.4)
    h += 0.035 * math.sin(41 * l + 29 * p) * math.cos(37 * p - 23 * l)
    return h

def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))

def colour(lon, lat):
    h = height(lon, lat)
    if abs(lat) > 80 or (h > 0 and abs(lat) > 68):
        return (235, 240, 250)
    if h <= 0:
        # Shelf seas light, the deep ocean dark.
        c = mix((90, 170, 220), (15, 45, 110), min(1.0, -h / 0.5))
    else:
        rise = min(1.0, h / 0.9)
        c = mix((60, 140, 60), (140, 110, 60), rise) if rise < 0.7 else \
            mix((140, 110, 60), (225, 220, 210), (rise - 0.7) / 0.3)
        # Deserts along the tropics, in the lowlands.
        dry = max(0.0, 1 - abs(abs(lat) - 23) / 12) * (1 - rise)
        c = mix(c, (215, 195, 130), dry)
    # A graticule every 15 degrees, light on the sea and dark on land.
    if min(lon % 15, -lon % 15) < 0.2 or min(lat % 15, -lat % 15) < 0.2:
        c = mix(c, (255, 255, 255) if h <= 0 else (40, 40, 30), 0.35)
    return tuple(int(round(x)) for x in c)

with open(sys.argv[1], 'wb') as out:
    out.write(b'P6 %d %d 255\n' % (WIDTH, HEIGHT))
    for row in range(HEIGHT):
        lat = 90 - (row + 0.5) * 180 / HEIGHT
        out.write(bytes(c for col in range(WIDTH) for c in colour(-180 + (col + 0.5) * 360 / WIDTH, lat)))
PY

edge=20037508.342789244
gdal_translate -q -a_srs EPSG:4326 -a_ullr -180 90 180 -90 "$scratch/world.ppm" "$scratch/world.tif"
gdalwarp -q -overwrite -t_srs EPSG:3857 -te -$edge -$edge $edge $edge -ts 1024 1024 -r bilinear \
  -co COMPRESS=DEFLATE -co PREDICTOR=2 -co ZLEVEL=9 "$scratch/world.tif" natural_earth.tif
gdal_translate -q --config GDAL_PAM_ENABLED NO -of PNG -outsize 256 256 -r average \
  natural_earth.tif 256x256.png

cat > raster_style.xml <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Map>
  <Style name="style">
    <Rule>
      <RasterSymbolizer scaling="bilinear"/>
    </Rule>
  </Style>
</Map>
XML
