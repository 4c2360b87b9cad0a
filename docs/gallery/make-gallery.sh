#!/usr/bin/env bash
# Draws the README's gallery from the two sample volumes, with brickvis as a
# user would run it: docs/gallery/make-gallery.sh [BUILD FOLDER] (default build).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
samples=$(mktemp -d)
trap 'rm -rf "$samples"' EXIT

"$build/docs/gallery/make_gallery_samples" "$samples"
brickvis() { "$build/brickvis" "$@"; }

# A CT-like head in NRRD (Hounsfield units + 1024 in 16 bits) through a bone
# window, so that skin and brain stay transparent.
brickvis convert "$samples/ct-head.nrrd" "$samples/head.datavolume.brk" --range 1124:2624
brickvis render "$samples/head.datavolume.brk" -o docs/gallery/ct-head-bone.png \
  --colormap grey --window 0:0.6 --opacity 0:0.5 --drag data:rotate:0,0:0,0.9 --drag data:rotate:0,0:0.25,0

# Fluorescent filaments in a multi-page TIFF, as a maximum intensity projection.
brickvis convert "$samples/filaments.tif" "$samples/filaments.datavolume.brk" --range 100:2500
brickvis render "$samples/filaments.datavolume.brk" -o docs/gallery/filaments-mip.png \
  --mode mip --colormap magma --drag data:rotate:0,0:0.15,0.25

# The head cut open by a plane, measured across, with a scale bar.
brickvis render "$samples/head.datavolume.brk" -o docs/gallery/ct-head-clipped.png \
  --colormap grey --window 0:0.6 --opacity 0:0.5 --drag data:rotate:0,0:0.35,0.25 \
  --clip plane:1,0,0,80 --measure 80,40,64:80,140,64 --scale-bar --overlays none

# The head on a turntable through the same bone window, as a looping GIF.
brickvis movie "$samples/head.datavolume.brk" docs/gallery/ct-head-turn.gif --size 320x240 \
  --seconds 3 --fps 10 --turn 360 --colormap grey --window 0:0.6 --opacity 0:0.5 --drag data:rotate:0,0:0,0.9

# A billion voxels from an OME-Zarr store, drawn through the cache of bricks:
# the bench's dense 1024^3 phantom (1 GiB raw; the store holds about 13 MB).
"$build/bench/tools/bench_volume_maker" dense 1024 "$samples/phantom.raw"
brickvis convert "$samples/phantom.raw" --size 1024x1024x1024 --type u8 "$samples/phantom.ome.zarr"
rm "$samples/phantom.raw"
brickvis render "$samples/phantom.ome.zarr" -o docs/gallery/store-1024-mip.png \
  --mode mip --colormap inferno --overlays none --drag data:rotate:0,0:0.2,0.3
