#!/usr/bin/env bash
# Makes the demo map resources/maps/luxembourg.{png,pgw,ppr}: a shaded relief of southern Luxembourg
# with its canton boundaries, in UTM zone 32 north (WGS84), 50 m per pixel. The map view opens at
# zoom 1.0 on the map's top-left corner, so the map is cut to the area the simulated unit flies over.
#
# Sources: the elevation raster ex/elev.tif and the cantons ex/lux.shp shipped with the Debian package
# r-cran-terra. Tools: GDAL (gdal-bin, python3-gdal). Only this script needs them; the build does not.
#   apt-get install r-cran-terra gdal-bin python3-gdal
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out_dir=${1:-$here/../../resources/maps}
ex=$(dirname "$(find /usr/lib/R /usr/local/lib/R -path '*/terra/ex/elev.tif' 2>/dev/null | head -n 1)")
[ -f "$ex/elev.tif" ] && [ -f "$ex/lux.shp" ] || { echo "terra's ex/elev.tif and ex/lux.shp not found" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
utm="+proj=utm +zone=32 +ellps=WGS84 +datum=WGS84 +units=m +no_defs"
pixel=50

# elevation in UTM 32N, smoothly resampled from its 30 arc-second grid
gdalwarp -q -t_srs "$utm" -tr $pixel $pixel -r cubicspline -dstnodata -9999 "$ex/elev.tif" "$work/elev.tif"

# relief shading and a hypsometric tint, multiplied together
gdaldem hillshade -q -multidirectional -z 4 -compute_edges "$work/elev.tif" "$work/shade.tif"
cat >"$work/tint.txt" <<'RAMP'
nv 255 255 255
150 112 160 96
250 160 190 110
350 214 206 140
450 200 170 120
560 170 140 110
RAMP
gdaldem color-relief -q "$work/elev.tif" "$work/tint.txt" "$work/tint.tif"
# outside the country (no elevation) a light neutral grey
outside=(228 228 222)
for b in 1 2 3; do
    gdal_calc.py --quiet -A "$work/tint.tif" --A_band=$b -B "$work/shade.tif" -C "$work/elev.tif" --type=Byte --hideNoData \
        --calc="where(C < -1000, ${outside[$((b - 1))]}, A*(0.35+0.65*B/255.0))" --outfile="$work/band$b.tif"
done
gdal_merge.py -q -separate -o "$work/relief.tif" "$work/band1.tif" "$work/band2.tif" "$work/band3.tif"

# canton boundaries as 80 m wide dark lines
ogr2ogr -q -t_srs "$utm" "$work/cantons.shp" "$ex/lux.shp"
ogr2ogr -q -dialect SQLite -sql "SELECT ST_Buffer(ST_Boundary(geometry), 40) AS geometry FROM cantons" \
    "$work/borders.shp" "$work/cantons.shp"
gdal_rasterize -q -b 1 -b 2 -b 3 -burn 60 -burn 40 -burn 40 "$work/borders.shp" "$work/relief.tif"

mkdir -p "$out_dir"
# about 49.45-49.83 N, 5.84-6.53 E: the simulator's survey lines (49.55-49.75 N, 5.95-6.25 E) in view
gdal_translate -q -of PNG -co ZLEVEL=9 -co WORLDFILE=YES \
    -projwin 271336.2197683296 5520998.8043589052 324036.2197683296 5479298.8043589052 \
    "$work/relief.tif" "$work/luxembourg.png"
cp "$work/luxembourg.png" "$out_dir/luxembourg.png"
# GDAL writes the world file as .wld; the map view reads .pgw beside a .png, and the first line of .ppr
cp "$work/luxembourg.wld" "$out_dir/luxembourg.pgw"
echo "$utm" >"$out_dir/luxembourg.ppr"
echo "wrote $out_dir/luxembourg.png ($(stat -c %s "$out_dir/luxembourg.png") bytes), .pgw and .ppr"
