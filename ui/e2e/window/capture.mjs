// What the X server shows of a window: the pixels the compositor last presented, read back with
// xwd (x11-apps). A WebDriver screenshot draws the page afresh, so it cannot tell whether the
// window itself still shows an older frame in some place.

import { spawnSync } from "node:child_process";

/** The whole screen of `display` as { width, height, rgb(x, y) → [r, g, b] }. */
export function captureScreen(display) {
  // The screen, not the window by its name: GTK gives its unmapped leader window the title too.
  const run = spawnSync("xwd", ["-display", display, "-root", "-silent"], { maxBuffer: 64 << 20, timeout: 60000 });
  if (run.error) throw new Error(`xwd: ${run.error.message}`);
  if (run.status !== 0) throw new Error(`xwd: status ${run.status}: ${run.stderr.toString().trim()}`);
  return parseXwd(run.stdout);
}

// An XWD file: a header of big-endian 32-bit fields, the window's name, a colour map of 12-byte
// entries, then the pixels in rows of `bytesPerLine`, in the byte order the header names.
function parseXwd(bytes) {
  if (bytes.length < 100) throw new Error(`xwd wrote ${bytes.length} bytes`);
  const field = (i) => bytes.readUInt32BE(4 * i);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, colours] =
    [field(0), field(4), field(5), field(7), field(11), field(12), field(19)];
  if (bitsPerPixel !== 24 && bitsPerPixel !== 32) throw new Error(`xwd: ${bitsPerPixel} bits per pixel`);
  const pixelSize = bitsPerPixel / 8;
  const start = headerSize + colours * 12;
  if (start + bytesPerLine * height > bytes.length) throw new Error("xwd: the image is cut short");
  // A true-colour visual: red, green and blue a byte each, blue lowest.
  const channels = byteOrder === 0 ? [2, 1, 0] : [pixelSize - 3, pixelSize - 2, pixelSize - 1];
  return {
    width,
    height,
    rgb(x, y) {
      const at = start + y * bytesPerLine + x * pixelSize;
      return channels.map((offset) => bytes[at + offset]);
    },
  };
}

/**
 * The pixels of `a` and `b` inside `rect` ({x, y, width, height}, in the screen's pixels) whose
 * colours differ by more than `tolerance` in some channel: { count, first }.
 */
export function differingPixels(a, b, rect, tolerance) {
  let count = 0;
  let first = null;
  const right = Math.min(a.width, b.width, Math.ceil(rect.x + rect.width));
  const bottom = Math.min(a.height, b.height, Math.ceil(rect.y + rect.height));
  for (let y = Math.max(0, Math.floor(rect.y)); y < bottom; y += 1) {
    for (let x = Math.max(0, Math.floor(rect.x)); x < right; x += 1) {
      const [p, q] = [a.rgb(x, y), b.rgb(x, y)];
      if (Math.max(Math.abs(p[0] - q[0]), Math.abs(p[1] - q[1]), Math.abs(p[2] - q[2])) > tolerance) {
        count += 1;
        first ??= { x, y, was: p, is: q };
      }
    }
  }
  return { count, first };
}
