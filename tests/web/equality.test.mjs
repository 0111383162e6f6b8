// The WebAssembly build against the native plug-in, byte for byte: a table
// of settings, masks, sequences and frame numbers, each rendered by
// `velkaro render` (the native Velkaro.so) from raw .yc48 frames and by the
// page's module under node from the same frames.  A refused mask gives the
// same message from both.
//
//   VELKARO=build/bin/velkaro WASM=build-wasm/web/velkaro.js node tests/web/equality.test.mjs
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const require = createRequire(import.meta.url);
const velkaro = path.resolve(process.env.VELKARO || path.join(root, "build/bin/velkaro"));
const createVelkaro = require(path.resolve(process.env.WASM || path.join(root, "build-wasm/web/velkaro.js")));
const { VelkaroHost } = require(path.join(root, "web/src/velkaro-host.js"));
import { maskBmp, sequenceCsv, patternFrames, keyedSettings, BAD_KEYS, TRACK, CHECK, BUTTON } from "./fixtures.mjs";

const W = 160, H = 90, FRAMES = 2;
const work = fs.mkdtempSync(path.join(os.tmpdir(), "velkaro-web-eq-"));
const source = path.join(work, "source.yc48");
fs.writeFileSync(source, patternFrames(W, H, FRAMES));
const mask = path.join(work, "mask.bmp");
fs.writeFileSync(mask, maskBmp(128, 72));
const seq = path.join(work, "radius.csv");
fs.writeFileSync(seq, sequenceCsv());
const badMask = path.join(work, "odd.bmp");
fs.writeFileSync(badMask, maskBmp(130, 72));

// Settings: track bars and boxes by the command's flags; mask and seq.
const cases = [
  {},
  { speed: 500 },
  { speed: 1 },
  { radius: 1 },
  { radius: 3000 },
  { cut: 25 },
  { cut: 63, bg: 0 },
  { bg: 7 },
  { bg: 5, radius: 2200 },
  { ccw: true },
  { circle: true },
  { circle: true, fixed90: true },
  { circle: true, fixed90: true, ccw: true, speed: 250 },
  { blend: true },
  { ring: true },
  { blend: true, ring: true, radius: 1800 },
  { swing: true },
  { swing: true, strong: true },
  { swing: true, strong: true, radius: 3000, speed: 333 },
  { mask: true },
  { mask: true, blend: true, cut: 70 },
  { seq: true },
  { seq: true, swing: true },
  { mask: true, seq: true, ccw: true, bg: 2 },
];
const starts = [0, 1, 89, 359, 1000];

function flags(c) {
  const out = [];
  for (const [k, v] of Object.entries(c)) {
    if (k === "mask") out.push("--mask", mask);
    else if (k === "seq") out.push("--seq", seq);
    else if (k in TRACK) out.push("--" + k, String(v));
    else if (k in CHECK && v) out.push("--" + k);
  }
  return out;
}

function native(c, start) {
  const out = path.join(work, "out.yc48");
  const r = spawnSync(velkaro, ["render", source, "--size", `${W}x${H}`, "--start", String(start), "-o", out,
                                "--overwrite", "--quiet", ...flags(c)], { encoding: "utf8" });
  assert.equal(r.status, 0, `velkaro render ${JSON.stringify(c)}: ${r.stderr}`);
  return fs.readFileSync(out);
}

// A module of its own for each case, as the command loads the plug-in
// afresh for each render.
async function freshHost() {
  const host = await VelkaroHost.create(createVelkaro);
  // The glue's node handlers rethrow what reaches them, with its own source:
  // the test's failures are plainer without them.
  process.removeAllListeners("uncaughtException");
  process.removeAllListeners("unhandledRejection");
  return host;
}

async function wasmHost(c) {
  const host = await freshHost();
  host.openSource(source);
  for (const [k, v] of Object.entries(c)) {
    if (k in TRACK) host.setTrack(TRACK[k], v);
    else if (k in CHECK) host.setCheck(CHECK[k], v);
  }
  if (c.mask) {
    const p = host.press(BUTTON.maskLoad, host.writeFile("mask.bmp", fs.readFileSync(mask)));
    assert.deepEqual(p.messages, [], "the mask loads");
  }
  if (c.seq) {
    const p = host.press(BUTTON.seqLoad, host.writeFile("radius.csv", fs.readFileSync(seq)));
    assert.deepEqual(p.messages, [], "the sequence loads");
    host.setCheck(CHECK.seq, true);
  }
  return host;
}

function wasmRender(host, start) {
  const frames = fs.readFileSync(source);
  const size = W * H * 6;
  const out = Buffer.alloc(size * FRAMES);
  for (let i = 0; i < FRAMES; ++i) {
    const f = host.frame(W, H);
    new Uint8Array(f.buffer, f.byteOffset, size).set(frames.subarray(i * size, (i + 1) * size));
    assert.ok(host.process(start + i, FRAMES), "func_proc succeeds");
    const g = host.frame(W, H);
    out.set(new Uint8Array(g.buffer, g.byteOffset, size), i * size);
  }
  return out;
}

function firstDifference(a, b) {
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return i;
  return -1;
}

let compared = 0;
const input = fs.readFileSync(source);
for (const c of cases) {
  const host = await wasmHost(c);
  let changed = false;
  for (const start of starts) {
    const want = native(c, start);
    const got = wasmRender(host, start);
    const at = firstDifference(want, got);
    assert.equal(at, -1, `${JSON.stringify(c)} from frame ${start}: first byte apart at ${at} ` +
                         `(pixel ${Math.floor((at % (W * H * 6)) / 6)} of frame ${Math.floor(at / (W * H * 6))})`);
    assert.equal(got.length, want.length);
    changed ||= firstDifference(input, got) !== -1;
    compared += FRAMES;
  }
  assert.ok(changed, `${JSON.stringify(c)}: the filter changed the frames`);
}

// A mask the plug-in refuses: its message, the same from both.
{
  const r = spawnSync(velkaro, ["render", source, "--size", `${W}x${H}`, "-o", path.join(work, "x.yc48"),
                                "--overwrite", "--quiet", "--mask", badMask], { encoding: "utf8" });
  assert.notEqual(r.status, 0, "the command refuses the mask");
  const host = await freshHost();
  host.openSource(source);
  const p = host.press(BUTTON.maskLoad, host.writeFile("odd.bmp", fs.readFileSync(badMask)));
  assert.equal(p.messages.length, 1, "one message box");
  const { caption, text } = p.messages[0];
  assert.ok(text.length > 0);
  // The command shows the box as "velkaro: CAPTION: TEXT", the path its own.
  const shown = `velkaro: ${caption}: ${text.replace(/\/files\/\d+\/odd\.bmp/, badMask)}`;
  assert.ok(r.stderr.split("\n").includes(shown), `the command shows the box ${shown}: ${r.stderr}`);
  // While saving (the page's export), the plug-in asks for no file; nor
  // with no clip open.
  host.setSaving(true);
  assert.equal(host.press(BUTTON.maskLoad, host.writeFile("mask.bmp", fs.readFileSync(mask))).dialogs, 0);
  host.setSaving(false);
  host.openSource("");
  assert.equal(host.press(BUTTON.seqLoad, host.writeFile("radius.csv", fs.readFileSync(seq))).dialogs, 0);
  host.openSource(source);
  assert.equal(host.press(BUTTON.seqLoad, host.writeFile("radius.csv", fs.readFileSync(seq))).dialogs, 1);
}

// The browser's other forms of the same samples give the same frame: NV12
// (chroma interleaved) as I420, and 10-bit samples of four times the
// value as the 8-bit ones (limited range: the same scale), odd sizes too.
{
  const host = await freshHost();
  for (const [w, h] of [[64, 36], [33, 17]]) {
    const cw = (w + 1) >> 1, ch = (h + 1) >> 1;
    const i420 = new Uint8Array(w * h + 2 * cw * ch);
    for (let i = 0; i < i420.length; ++i) i420[i] = 16 + ((i * 37 + (i >> 5)) % 220);
    const layout = { depth: 8, halfW: true, halfH: true, fullRange: false, cositedX: true, cositedY: false };
    host.yuvIn(i420, w, h, layout);
    const want = Buffer.from(host.frame(w, h).slice().buffer);
    const nv12 = new Uint8Array(i420.length);
    nv12.set(i420.subarray(0, w * h));
    for (let i = 0; i < cw * ch; ++i) {
      nv12[w * h + 2 * i] = i420[w * h + i];
      nv12[w * h + 2 * i + 1] = i420[w * h + cw * ch + i];
    }
    host.nv12In(nv12, w, h, layout);
    assert.equal(firstDifference(want, Buffer.from(host.frame(w, h).slice().buffer)), -1, `NV12 ${w}x${h}`);
    const p10 = new Uint16Array(i420.length);
    for (let i = 0; i < i420.length; ++i) p10[i] = i420[i] << 2;
    host.yuvIn(new Uint8Array(p10.buffer), w, h, { ...layout, depth: 10 });
    assert.equal(firstDifference(want, Buffer.from(host.frame(w, h).slice().buffer)), -1, `10-bit ${w}x${h}`);
    // And out again: the 8-bit samples come back as they were.
    host.yuvIn(i420, w, h, layout);
    assert.equal(firstDifference(Buffer.from(i420), Buffer.from(host.yuvOut(layout))), -1, `I420 out ${w}x${h}`);
  }
}

// Turned upright by a clip's rotation: each pixel where the turn puts it.
{
  const host = await freshHost();
  const w = 5, h = 3;
  const where = { 0: (x, y) => [x, y, w], 90: (x, y) => [h - 1 - y, x, h], 180: (x, y) => [w - 1 - x, h - 1 - y, w],
                  270: (x, y) => [y, w - 1 - x, h] };
  for (const r of [0, 90, 180, 270]) {
    const f = host.frame(w, h);
    for (let i = 0; i < w * h * 3; ++i) f[i] = i;
    const size = host.turn(r);
    assert.deepEqual(size, r % 180 ? { w: h, h: w } : { w, h }, `size after ${r}`);
    const g = host.frame(size.w, size.h);
    for (let y = 0; y < h; ++y)
      for (let x = 0; x < w; ++x) {
        const [ux, uy, uw] = where[r](x, y);
        for (let c = 0; c < 3; ++c)
          assert.equal(g[(uy * uw + ux) * 3 + c], (y * w + x) * 3 + c, `pixel (${x}, ${y}) turned ${r}`);
      }
  }
}

// A settings file with keys: the module's frames, each with the values the
// keys give its source frame, equal `velkaro render --settings FILE`'s;
// the keys written back as the command writes them; bad keys refused in
// the command's words.
const KEYED_FRAMES = 12;
function settingsOf(file) {
  const out = [];
  for (const [name, v] of Object.entries(file)) {
    if (name === "preview") continue;
    const kind = name in TRACK ? "track" : "check";
    out.push({ kind, index: kind === "track" ? TRACK[name] : CHECK[name], name,
               text: typeof v === "boolean" ? (v ? "1" : "0") : String(v) });
  }
  return out;
}
{
  const keyedSource = path.join(work, "keyed.yc48");
  const frames = patternFrames(W, H, KEYED_FRAMES);
  fs.writeFileSync(keyedSource, frames);
  const file = path.join(work, "keyed.json");
  fs.writeFileSync(file, JSON.stringify(keyedSettings(), null, 2));
  const out = path.join(work, "keyed-out.yc48");
  const saved = path.join(work, "saved.json");
  const r = spawnSync(velkaro, ["render", keyedSource, "--size", `${W}x${H}`, "--settings", file, "-o", out,
                                "--save-settings", saved, "--overwrite", "--quiet"], { encoding: "utf8" });
  assert.equal(r.status, 0, `velkaro render --settings: ${r.stderr}`);
  const want = fs.readFileSync(out);
  const host = await freshHost();
  host.openSource(keyedSource);
  host.setKeys(settingsOf(keyedSettings()));
  const size = W * H * 6;
  const seen = new Set();
  for (let i = 0; i < KEYED_FRAMES; ++i) {
    const f = host.frame(W, H);
    new Uint8Array(f.buffer, f.byteOffset, size).set(frames.subarray(i * size, (i + 1) * size));
    host.putKeys(i);
    seen.add([0, 1, 2, 3].map((t) => host.track(t)).join(",") + "," + host.check(CHECK.ccw) + host.check(CHECK.circle));
    assert.ok(host.process(i, KEYED_FRAMES));
    const g = host.frame(W, H);
    const at = firstDifference(want.subarray(i * size, (i + 1) * size), new Uint8Array(g.buffer, g.byteOffset, size));
    assert.equal(at, -1, `keyed frame ${i}: first byte apart at ${at}`);
    ++compared;
  }
  assert.ok(seen.size >= KEYED_FRAMES - 1, `the keys change the settings frame by frame (${seen.size} kinds)`);
  // What the page saves is what the command saves: each setting's keys in
  // the library's words, fixed ones as numbers and booleans.
  const written = JSON.parse(fs.readFileSync(saved, "utf8"));
  for (const [name, v] of Object.entries(written)) {
    if (name === "mask" || name === "seq") continue;
    const k = host.keysOf(name in TRACK ? "track" : "check", name in TRACK ? TRACK[name] : CHECK[name]);
    if (typeof v === "string") assert.equal(k.text, v, `${name}'s keys as the command writes them`);
    else assert.ok(k.constant, `${name} is fixed`);
  }
  // Values of many digits, written back in the same shortest digits (the
  // module's conversions of doubles are a stand-in's: web/src/charconv_compat.h).
  {
    const digits = { speed: "0=1.5;2=499.99999999999994;3=250.00000000000003",
                     radius: "0=1.0000000000000002;1=2999.9999999999995;2=1234.56789012345;3=100.1;4=0003000.000",
                     cut: "0=25.000000000000004;1~=99.99999999999999;2=33.333333333333336;5|=66.66666666666667" };
    const f = path.join(work, "digits.json"), back = path.join(work, "digits-saved.json");
    fs.writeFileSync(f, JSON.stringify(digits));
    const d = spawnSync(velkaro, ["render", keyedSource, "--size", `${W}x${H}`, "--settings", f, "-o", out,
                                  "--save-settings", back, "--overwrite", "--quiet"], { encoding: "utf8" });
    assert.equal(d.status, 0, d.stderr);
    const commandWrote = JSON.parse(fs.readFileSync(back, "utf8"));
    const h = await freshHost();
    h.setKeys(settingsOf(digits));
    for (const name of Object.keys(digits))
      assert.equal(h.keysOf("track", TRACK[name]).text, commandWrote[name], `${name}'s digits as the command writes them`);
  }

  // A refused key: the module's refusal is the command's, word for word
  // (the command names the setting as its flag, with dashes, after the file).
  for (const [name, text] of BAD_KEYS) {
    const bad = path.join(work, "bad.json");
    fs.writeFileSync(bad, JSON.stringify({ [name]: text }));
    const b = spawnSync(velkaro, ["render", keyedSource, "--size", `${W}x${H}`, "--settings", bad, "-o",
                                  path.join(work, "never.yc48"), "--quiet"], { encoding: "utf8" });
    assert.equal(b.status, 2, `the command refuses ${name} ${text}`);
    assert.ok(!fs.existsSync(path.join(work, "never.yc48")));
    const before = host.keysOf("track", TRACK.radius).text;
    assert.throws(() => host.setKeys([...settingsOf({ radius: 700 }), ...settingsOf({ [name]: text })]), (e) => {
      assert.equal(`velkaro: error: ${bad}: ${e.message}\n`, b.stderr.replaceAll("--" + name, name), `${name} ${text}`);
      return true;
    });
    assert.equal(host.keysOf("track", TRACK.radius).text, before, "a refused set changes nothing");
  }
}

fs.rmSync(work, { recursive: true, force: true });
console.log(`web equality: ${compared} frames over ${cases.length} settings x ${starts.length} frame numbers ` +
            "equal the native plug-in's; the refused mask's message matches; NV12 and 10-bit frames equal I420's; " +
            "each quarter turn places every pixel; a keyed settings file gives the command's frames, keys and refusals");
