// Reads one level of a Zarr v3 store chunk by chunk with zarrita, an
// independent reader: node read_store.mjs STORE LEVEL OUT writes the level's
// voxels (C order, little-endian) to OUT and prints the array's data type,
// shape and chunk shape and the group's attributes as JSON.
import { writeFileSync } from "node:fs";
import { FileSystemStore } from "@zarrita/storage";
import * as zarr from "zarrita";

const [storePath, level, out] = process.argv.slice(2);
const root = zarr.root(new FileSystemStore(storePath));
const group = await zarr.open.v3(root, { kind: "group" });
const array = await zarr.open.v3(root.resolve(level), { kind: "array" });
const { shape, chunks } = array;
const counts = shape.map((extent, i) => Math.ceil(extent / chunks[i]));
const total = shape.reduce((a, b) => a * b, 1);
let voxels = null;

// Copies the part of a decoded chunk inside the array into voxels.
function place(chunk, coords) {
  voxels ??= new chunk.data.constructor(total);
  const origin = coords.map((c, i) => c * chunks[i]);
  const extent = origin.map((o, i) => Math.min(chunks[i], shape[i] - o));
  const at = new Array(shape.length).fill(0);
  for (;;) {
    let from = 0;
    let to = 0;
    for (let i = 0; i < shape.length; ++i) {
      from += at[i] * chunk.stride[i];
      to = to * shape[i] + origin[i] + at[i];
    }
    voxels[to] = chunk.data[from];
    let d = shape.length - 1;
    while (d >= 0 && ++at[d] === extent[d]) at[d--] = 0;
    if (d < 0) return;
  }
}

const coords = new Array(shape.length).fill(0);
for (;;) {
  place(await array.getChunk(coords), coords);
  let d = shape.length - 1;
  while (d >= 0 && ++coords[d] === counts[d]) coords[d--] = 0;
  if (d < 0) break;
}
writeFileSync(out, Buffer.from(voxels.buffer, voxels.byteOffset, voxels.byteLength));
console.log(JSON.stringify({ dtype: array.dtype, shape, chunks, attributes: group.attrs }));
