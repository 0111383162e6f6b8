// Small inputs for the web tests: frames of editor pixels with gradients
// and noise, a mask picture (a 24-bit BMP with a light disc and a light
// band), a radius sequence, and the plug-in's indices of its settings and
// buttons as the command's flags name them.
export const TRACK = { speed: 0, radius: 1, cut: 2, bg: 3 };
export const CHECK = { ccw: 0, circle: 1, fixed90: 2, blend: 3, ring: 4, swing: 5, strong: 6, seq: 7 };
export const BUTTON = { maskLoad: 40101, maskClear: 40102, seqLoad: 40103 };

// `count` frames of w x h editor pixels (y, cb, cr little-endian 16-bit),
// each of its own: every quadrant tells from the others.
export function patternFrames(w, h, count) {
  const out = Buffer.alloc(w * h * 6 * count);
  let seed = 12345;
  const noise = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 16) % 97;
  let at = 0;
  for (let f = 0; f < count; ++f)
    for (let y = 0; y < h; ++y)
      for (let x = 0; x < w; ++x) {
        out.writeInt16LE(Math.min(4096, (x * 4096) / w + noise() + f * 50) | 0, at);
        out.writeInt16LE((((y * 4096) / h) | 0) - 2048 + noise(), at + 2);
        out.writeInt16LE((x < w / 2) === (y < h / 2) ? 1500 - f * 300 : -1500 + noise(), at + 4);
        at += 6;
      }
  return out;
}

// A 24-bit bottom-up BMP of w x h: light inside a disc and in a band.
export function maskBmp(w, h) {
  const row = (w * 3 + 3) & ~3;
  const size = 54 + row * h;
  const b = Buffer.alloc(size);
  b.write("BM", 0, "latin1");
  b.writeUInt32LE(size, 2);
  b.writeUInt32LE(54, 10);
  b.writeUInt32LE(40, 14);
  b.writeInt32LE(w, 18);
  b.writeInt32LE(h, 22);
  b.writeUInt16LE(1, 26);
  b.writeUInt16LE(24, 28);
  b.writeUInt32LE(row * h, 34);
  for (let y = 0; y < h; ++y)
    for (let x = 0; x < w; ++x) {
      const dx = x - w / 3, dy = y - h / 2;
      const light = dx * dx + dy * dy < (h * h) / 9 || (x > (3 * w) / 4 && y % 16 < 5);
      const v = light ? 230 : 20;
      const o = 54 + (h - 1 - y) * row + x * 3;
      b[o] = v;
      b[o + 1] = v;
      b[o + 2] = light ? 200 : 40;
    }
  return b;
}

export function sequenceCsv() {
  return "0,200\n30,2500\n100,800\n360,3000\n1001,50\n";
}

// The video of an mp4 copied into a new mp4 tagged to be shown turned
// `clockwise` degrees (its display matrix), through the page's own muxer.
export async function withRotation(mediabunny, bytes, clockwise) {
  const { Input, BufferSource, ALL_FORMATS, Output, Mp4OutputFormat, BufferTarget, EncodedVideoPacketSource,
          EncodedPacketSink } = mediabunny;
  const input = new Input({ source: new BufferSource(bytes), formats: ALL_FORMATS });
  const video = await input.getPrimaryVideoTrack();
  const output = new Output({ format: new Mp4OutputFormat({ fastStart: "in-memory" }), target: new BufferTarget() });
  const source = new EncodedVideoPacketSource(await video.getCodec());
  output.addVideoTrack(source, { rotation: clockwise });
  await output.start();
  let meta = { decoderConfig: await video.getDecoderConfig() };
  for await (const p of new EncodedPacketSink(video).packets()) {
    await source.add(p, meta);
    meta = undefined;
  }
  await output.finalize();
  return Buffer.from(output.target.buffer);
}

// A settings file as the command reads it (--settings): linear, held and
// smooth keys on several settings, a keyed check box and a fixed one, for
// clips of 12 frames or more.
export function keyedSettings() {
  return {
    speed: "0=100;6|=300;9=120",
    radius: "0=200;3~=2800.5;6~=900.25;9~=2600.125;11=1500",
    cut: "0=40.1;5=33.333333333333336;11=90.7",
    bg: "0=1;4=5;8|=2",
    ccw: "0=0;6=1",
    circle: true,
    blend: false,
    preview: { frame: 3 },
  };
}

// Keys the command refuses, each for the setting it is given to.
export const BAD_KEYS = [
  ["radius", "0=100;40=5000"],
  ["radius", "1.5s=100"],
  ["cut", "0=50;10=60;5=70"],
  ["speed", "500.5"],
  ["ccw", "0=0;24=2"],
  ["bg", "0=1;10=2.5"],
];
