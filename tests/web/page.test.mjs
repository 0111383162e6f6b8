// The page in Debian's headless chromium, driven by playwright-core (no
// browser of its own downloaded), served from a plain static server:
//
//   VELKARO=build/bin/velkaro PAGE=build-wasm/web/page node tests/web/page.test.mjs
//
// SCREENSHOT=FILE.png also takes a picture of the page with the mp4 clip's
// last frame checked.  SERVE=velkaro serves the page with `velkaro web
// --no-open --page PAGE` (the user's way to open it) instead.
//
// Makes a short H.264 clip with AAC audio and a VP9 clip of an odd size
// with Opus audio (FFmpeg) and opens them on the page.  Sets track bars
// and boxes, loads a mask and a sequence through the plug-in's buttons,
// and checks the shown frames and the frames handed to the encoder against
// `velkaro render` of the same clip and settings, byte for byte.  Exports
// to mp4 and to WebM and decodes each export (its frame count and its
// audio).  A cancelled export leaves nothing; a refused mask shows the
// plug-in's message.  A settings file with keys (linear, held, smooth, in
// frames and times) and its mask, loaded on the page, gives the frames of
// `velkaro render --settings FILE`, scrubbed and exported, the panel the
// keys' values; saved, it holds the command's keys and reloads to the same
// settings; a mask it names but the page was not given is asked for; bad
// keys and a bad file are refused in the command's words.  The page asks
// for nothing but its own files.
import { chromium } from "playwright-core";
import assert from "node:assert/strict";
import { spawn, spawnSync, execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";
import { maskBmp, withRotation, keyedSettings } from "./fixtures.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const velkaro = path.resolve(process.env.VELKARO || path.join(root, "build/bin/velkaro"));
const pageDir = path.resolve(process.env.PAGE || path.join(root, "build-wasm/web/page"));
const chromiumPath = process.env.CHROMIUM || execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
const work = fs.mkdtempSync(path.join(os.tmpdir(), "velkaro-web-page-"));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "velkaro-web-profile-"));

const W = 320, H = 240, FRAMES = 24;
const clip = path.join(work, "clip.mp4");
// B-frames and a key frame every 10: scrubbing decodes from the key before.
execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `testsrc2=size=${W}x${H}:rate=25`,
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                        "-frames:v", String(FRAMES), "-t", String(FRAMES / 25), "-c:v", "libx264", "-preset", "fast",
                        "-g", "10", "-bf", "2", "-pix_fmt", "yuv420p", "-color_primaries", "bt709",
                        "-color_trc", "bt709", "-colorspace", "bt709", "-color_range", "tv", "-c:a", "aac",
                        "-b:a", "64k", "-shortest", clip]);
// Of an odd size: its chroma planes cover the last column and row alone.
const WEBM_FRAMES = 12, WEBM_W = W + 1, WEBM_H = H + 1;
const webm = path.join(work, "clip.webm");
execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `testsrc2=size=${W + 2}x${H + 2}:rate=25`,
                        "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000",
                        "-vf", `crop=${WEBM_W}:${WEBM_H}:0:0:exact=1`, "-frames:v", String(WEBM_FRAMES), "-t", String(WEBM_FRAMES / 25), "-c:v", "libvpx-vp9",
                        "-deadline", "realtime", "-cpu-used", "8", "-g", "6", "-pix_fmt", "yuv420p",
                        "-c:a", "libopus", "-b:a", "48k", "-shortest", webm]);
// The mp4's video tagged to be shown a quarter turn clockwise.
const turned = path.join(work, "turned.mp4");
fs.writeFileSync(turned, await withRotation(createRequire(path.join(root, "web/package.json"))("mediabunny"),
                                            fs.readFileSync(clip), 90));
const seq = path.join(work, "radius.csv");
fs.writeFileSync(seq, "0,300\n4,2600\n9,900\n");
const mask = path.join(work, "mask.bmp");
fs.writeFileSync(mask, maskBmp(W, H));
const oddMask = path.join(work, "odd.bmp");
fs.writeFileSync(oddMask, maskBmp(W + 2, H));

// The settings as the page sets them, and as the command takes them.
const tracks = { 0: 250, 1: 1400, 3: 4 };       // speed, radius, bg
const checks = [0, 3];                           // ccw, blend
const flags = ["--speed", "250", "--radius", "1400", "--bg", "4", "--ccw", "--blend", "--mask", mask];
const ref = path.join(work, "ref.yc48");
{
  const r = spawnSync(velkaro, ["render", clip, "-o", ref, "--quiet", ...flags], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
}
const refFrames = fs.readFileSync(ref);
const frameBytes = W * H * 6;
assert.equal(refFrames.length, frameBytes * FRAMES, "velkaro render gives every frame");
const refHash = (n) => crypto.createHash("sha256").update(refFrames.subarray(n * frameBytes, (n + 1) * frameBytes))
  .digest("hex");

// The same frames as the command hands its encoder: planar 4:2:0, from a
// .y4m output, each by its SHA-256.
function y4mFrameHashes(file, w, h) {
  const b = fs.readFileSync(file);
  const size = w * h + 2 * ((w + 1) >> 1) * ((h + 1) >> 1);
  const hashes = [];
  let at = b.indexOf(10) + 1;
  while (at < b.length) {
    at = b.indexOf(10, at) + 1;  // past "FRAME"
    hashes.push(crypto.createHash("sha256").update(b.subarray(at, at + size)).digest("hex"));
    at += size;
  }
  return hashes;
}
function refYuv(input, flagList, w = W, h = H) {
  const out = path.join(work, "ref.y4m");
  const r = spawnSync(velkaro, ["render", input, "-o", out, "--quiet", "--overwrite", ...flagList], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  return y4mFrameHashes(out, w, h);
}
const refYuvHashes = refYuv(clip, flags);
assert.equal(refYuvHashes.length, FRAMES);

// A static server, as any static host: files, types, nothing more.  It
// sends the page's own policy too, so that the Worker keeps it.  Or the
// command's own server (SERVE=velkaro).
const types = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css" };
const csp = fs.readFileSync(path.join(pageDir, "index.html"), "utf8").match(/content="(default-src[^"]*)"/)[1];
let server, origin;
if (process.env.SERVE === "velkaro") {
  server = spawn(velkaro, ["web", "--no-open", "--page", pageDir], { stdio: ["ignore", "ignore", "pipe"] });
  const said = await new Promise((resolve, reject) => {
    let text = "";
    server.stderr.on("data", (d) => { text += d; if (text.includes("\n")) resolve(text); });
    server.on("exit", (code) => reject(new Error(`velkaro web ended (${code}): ${text}`)));
  });
  origin = said.match(/ at (http:\/\/127\.0\.0\.1:\d+)\/ /)[1];
  server.close = () => server.kill("SIGINT");
} else {
  server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "") || "index.html";
    const file = path.join(pageDir, name);
    if (!file.startsWith(pageDir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream",
                         "Content-Security-Policy": csp });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  origin = `http://127.0.0.1:${server.address().port}`;
}

const settle = { timeout: 60000 };  // a guard, not a measurement

// The page's settings files against the command's.
async function settingsFiles(page) {
  const file = path.join(work, "keyed.json");
  // Times too: 0.12 s and timecode 11 at 25 fps are frames 3 and 11.
  const settings = { ...keyedSettings(), radius: "0=200;00:00:00.120~=2800.5;6~=900.25;9~=2600.125;00:00:00:11=1500",
                     mask: "mask.bmp", seq: "radius.csv" };
  fs.writeFileSync(file, JSON.stringify(settings, null, 2));
  const wantYuv = refYuv(clip, ["--settings", file]);
  const keyedRef = path.join(work, "keyed.yc48");
  const commandSaved = path.join(work, "command-saved.json");
  const r = spawnSync(velkaro, ["render", clip, "--settings", file, "-o", keyedRef, "--save-settings", commandSaved,
                                "--quiet"], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  const keyedFrames = fs.readFileSync(keyedRef);
  const status = () => page.locator("#status").textContent();
  // Chooses files with "Load settings" and waits for the load to end.
  const load = async (files) => {
    const before = await page.evaluate(() => Number(document.body.dataset.settingsLoads || 0));
    await page.setInputFiles("#settings-load", files);
    await page.waitForFunction((n) => Number(document.body.dataset.settingsLoads || 0) > n, before, settle);
    await page.evaluate(() => window.velkaroPage.idle());
  };

  // Loaded with its mask and sequence chosen alongside.
  await load([file, mask, seq]);
  assert.equal(await status(), "");
  assert.equal(await page.locator("#side-notice").isHidden(), true, "the side files chosen alongside load");
  assert.equal(await page.locator("#check-7").isChecked(), true, "the sequence ticks its box, as --seq does");
  assert.equal(await page.locator("#keys-cut").inputValue(), settings.cut);
  assert.equal(await page.locator("#track-1").isDisabled(), true, "a keyed control shows its keys' values");
  assert.equal(await page.locator("#check-1").isChecked(), true, "the fixed box is ticked");
  assert.equal(await page.locator("#speed-note").isHidden(), false, "the note on keyed speed");

  // Scrubbed: the command's frames, and the panel the values of frame 6:
  // speed held at 300, radius at its key, cut between keys (33.3 to 90.7),
  // bg held at 5, ccw on from frame 6, circle fixed on.
  for (const n of [6, 2, 11, 4]) {
    await page.locator("#scrub").fill(String(n));
    await page.waitForFunction((k) => document.body.dataset.shownFrame === String(k), n, settle);
    const hash = await page.evaluate(async () => {
      await window.velkaroPage.idle();
      return window.velkaroPage.sha256(window.velkaroPage.shown().pixels);
    });
    assert.equal(hash, crypto.createHash("sha256").update(keyedFrames.subarray(n * frameBytes, (n + 1) * frameBytes))
      .digest("hex"), `keyed frame ${n} equals velkaro render --settings's`);
    if (n === 6) {
      const panel = await page.evaluate(() => [0, 1, 2, 3].map((i) => document.querySelector(`#track-${i}-value`).value)
        .concat([0, 1].map((i) => String(document.querySelector(`#check-${i}`).checked))));
      assert.deepEqual(panel, ["300", "900", "43", "5", "true", "true"], "the panel shows frame 6's values");
    }
  }

  // Exported: every frame handed to the encoder is the command's.
  await page.evaluate(() => window.velkaroPage.keepExportHashes());
  await page.evaluate(() => { document.querySelector("#download").hidden = true; });
  await page.locator("#export-start").click();
  await page.waitForFunction(() => !document.querySelector("#download").hidden, null, settle);
  assert.deepEqual(await page.evaluate(() => window.velkaroPage.exportHashes()), wantYuv,
                   "a keyed export's frames equal velkaro render --settings's");
  assert.equal(await page.locator("#track-1").isDisabled(), true, "keyed controls stay keyed after an export");

  // Saved (a download): the command's members, keys in its words; loaded
  // again, the same settings.
  const [download] = await Promise.all([page.waitForEvent("download"), page.locator("#settings-save").click()]);
  const savedText = fs.readFileSync(await download.path(), "utf8");
  const saved = JSON.parse(savedText);
  const command = JSON.parse(fs.readFileSync(commandSaved, "utf8"));
  for (const name of Object.keys(command))
    if (name !== "mask" && name !== "seq") assert.deepEqual(saved[name], command[name], `saved ${name} as the command saves it`);
  assert.equal(saved.mask, "mask.bmp");
  assert.equal(saved.seq, "radius.csv");
  assert.equal(saved.preview.frame, 4);
  const savedFile = path.join(work, "saved.json");
  fs.writeFileSync(savedFile, savedText);
  await page.locator("#scrub").fill("0");
  await page.waitForFunction(() => document.body.dataset.shownFrame === "0", null, settle);
  // Alone: the page asks for the side files it names.
  await load(savedFile);
  assert.equal(await page.locator("#side-notice").isHidden(), false);
  assert.match(await page.locator("#side-notice").textContent(), /saved\.json names the mask mask\.bmp, which the page cannot open/);
  assert.match(await page.locator("#side-notice").textContent(), /names the radius sequence radius\.csv/);
  assert.equal(await page.locator("#check-7").isChecked(), false, "no sequence yet");
  await page.setInputFiles("#side-choose-mask", mask);
  await page.setInputFiles("#side-choose-seq", seq);
  await page.locator("#side-notice").waitFor({ state: "hidden", ...settle });
  await page.waitForFunction(() => document.body.dataset.shownFrame === "4", null, settle);
  assert.equal(await page.evaluate(() => window.velkaroPage.settingsFileText()), savedText, "reloaded: the same settings");

  // Bad keys: the module's refusal, the command's words; nothing changes.
  await page.locator("#keys-radius").fill("0=100;40=5000");
  await page.locator("#keys-radius").dispatchEvent("change");
  await page.waitForFunction(() => document.querySelector("#status").textContent !== "", null, settle);
  assert.equal(await status(), "radius: key '40=5000' is outside the range 1 to 3000");
  assert.equal(await page.locator("#keys-radius").getAttribute("aria-invalid"), "true");
  assert.equal(await page.evaluate(() => window.velkaroPage.settingsFileText()), savedText, "a refused key changes nothing");
  const bad = path.join(work, "bad.json");
  for (const [doc, why] of [[{ spede: 3 }, 'bad.json: unknown member "spede"; did you mean "speed"?'],
                            [{ cut: "0=50;5~=150" }, "bad.json: cut: key '5~=150' is outside the range 25 to 100"]]) {
    fs.writeFileSync(bad, JSON.stringify(doc));
    const c = spawnSync(velkaro, ["render", clip, "--settings", bad, "-o", path.join(work, "never.y4m"), "--quiet"],
                        { encoding: "utf8" });
    assert.equal(c.status, 2);
    assert.equal(c.stderr.replace(bad, "bad.json").replaceAll("--cut", "cut"), `velkaro: error: ${why}\n`);
    await page.evaluate(() => { document.querySelector("#status").textContent = ""; });
    await load(bad);
    assert.equal(await status(), why);
  }
  assert.equal(await page.evaluate(() => window.velkaroPage.settingsFileText()), savedText, "a refused file changes nothing");

  // The settings of the rest of the test, as a file of fixed values.
  const fixed = path.join(work, "fixed.json");
  fs.writeFileSync(fixed, JSON.stringify({ speed: 250, radius: 1400, bg: 4, ccw: true, blend: true, mask: "mask.bmp" }));
  await load([fixed, mask]);
  assert.equal(await page.locator("#keys-radius").inputValue(), "");
  assert.equal(await page.locator("#track-1-value").inputValue(), "1400");
  assert.equal(await page.locator("#track-1").isDisabled(), false);
  assert.equal(await page.locator("#speed-note").isHidden(), true);
  assert.equal(await page.locator("#check-7").isChecked(), false, "a file without a sequence: its box off");
}

async function main() {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    // The sandbox, unless as root (where chromium runs only without it).
    chromiumSandbox: process.getuid() !== 0,
    args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync",
           // A name of another machine for this one: a page from it by
           // plain http:// is not a secure one.
           "--host-resolver-rules=MAP velkaro-page.test 127.0.0.1"],
    viewport: { width: 1400, height: 900 },
  });
  const page = context.pages()[0] || (await context.newPage());
  const errors = [];
  const elsewhere = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  context.on("request", (r) => {
    const u = r.url();
    if (!u.startsWith(origin + "/") && !u.startsWith("blob:") && !u.startsWith("data:")) elsewhere.push(u);
  });
  try {
    await page.goto(origin + "/");
    await page.waitForFunction(() => document.body.dataset.ready === "1", null, settle);

    // --- the panel from the plug-in's definition ---
    assert.equal(await page.locator("#filter-name").textContent(), "ベルカロ");
    assert.equal(await page.locator("label[for=track-1]").textContent(), "半径0.1%");
    assert.equal(await page.locator("label[for=check-3]").textContent(), "半透明重ね(簡易版)");
    assert.equal(await page.locator("#button-40101").textContent(), "ﾏｽｸBMP読込");
    assert.match(await page.locator("#tracks .track:nth-child(1) .help").textContent(), /rotation speed/);

    // --- a clip, the settings, the mask through the plug-in's button ---
    await page.setInputFiles("#clip", clip);
    await page.waitForFunction(() => document.body.dataset.shownFrame === "0", null, settle);
    assert.match(await page.locator("#clip-info").textContent(), new RegExp(`${W}x${H}, ${FRAMES} frames`));
    for (const [i, v] of Object.entries(tracks)) await page.locator(`#track-${i}-value`).fill(String(v));
    for (const i of checks) await page.locator(`#check-${i}`).check();
    await page.setInputFiles("#button-40101-file", mask);
    await page.evaluate(() => window.velkaroPage.idle());
    assert.equal(await page.locator("#message").isHidden(), true, "the mask loads without a message");

    // --- scrubbed frames equal the command's, in the editor's pixels ---
    for (const n of [0, 7, 13, FRAMES - 1, 2]) {
      await page.locator("#scrub").fill(String(n));
      await page.waitForFunction((k) => document.body.dataset.shownFrame === String(k), n, settle);
      const got = await page.evaluate(async () => {
        await window.velkaroPage.idle();
        const s = window.velkaroPage.shown();
        const d = await crypto.subtle.digest("SHA-256", s.pixels);
        return { index: s.index, hash: [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, "0")).join("") };
      });
      assert.equal(got.index, n);
      assert.equal(got.hash, refHash(n), `frame ${n} equals velkaro render's`);
    }

    // A picture of the page for the docs, when asked (SCREENSHOT=FILE.png).
    if (process.env.SCREENSHOT) await page.screenshot({ path: process.env.SCREENSHOT, fullPage: true });

    // --- play: the frames move on ---
    await page.locator("#scrub").fill("0");
    await page.waitForFunction(() => document.body.dataset.shownFrame === "0", null, settle);
    await page.locator("#play").click();
    await page.waitForFunction(() => Number(document.querySelector("#scrub").value) >= 5, null, settle);
    await page.locator("#play").click();

    // --- a cancelled export writes nothing ---
    await page.evaluate(() => {
      document.querySelector("#export-start").click();
      document.querySelector("#export-cancel").click();
    });
    await page.waitForFunction(() => /cancelled/.test(document.querySelector("#export-status").textContent), null,
                               settle);
    assert.equal(await page.locator("#download").isHidden(), true);

    // --- the export decodes, every frame and the audio ---
    await page.selectOption("#container", "mp4");
    await page.evaluate(() => window.velkaroPage.keepExportHashes());
    // While it exports, the settings and the plug-in's buttons are locked
    // (from the click on, before the export's first step).
    const locked = await page.evaluate(() => {
      document.querySelector("#export-start").click();
      return ["#track-0", "#check-0", "#button-40101", "#clip", "#scrub"].map((q) => document.querySelector(q).disabled);
    });
    assert.deepEqual(locked, [true, true, true, true, true]);
    await page.waitForFunction(() => !document.querySelector("#download").hidden, null, settle);
    assert.equal(await page.locator("#track-0").isDisabled(), false);
    assert.equal(await page.locator("#export-progress").getAttribute("value"), "1");
    const exported = await page.evaluate(() => window.velkaroPage.countFrames(window.velkaroPage.lastExport()));
    const handed = await page.evaluate(() => window.velkaroPage.exportHashes());
    assert.deepEqual(handed, refYuvHashes, "the frames handed to the encoder equal velkaro render's");
    assert.equal(exported.frames, FRAMES, "the export holds every frame");
    assert.equal(exported.codec, "avc");
    assert.equal(exported.audioCodec, "aac", "the audio goes along");
    assert.ok(exported.audioPackets > 0);

    if (process.env.SERVE !== "velkaro") await settingsFiles(page);

    // --- a refused mask: the plug-in's own message ---
    await page.setInputFiles("#button-40101-file", oddMask);
    await page.locator("#message").waitFor({ state: "visible", ...settle });
    assert.equal(await page.locator("#message-caption").textContent(), "ベルカロフィルタ");
    assert.equal(await page.locator("#message-text").textContent(), "横幅が4の倍数のBMPしか読めないのごめん");
    await page.locator("#message-ok").click();
    assert.equal(await page.locator("#message").isHidden(), true);

    // --- a WebM clip, a radius sequence through its button, a WebM export ---
    // (The refused mask took the loaded one away, as in the editor.)
    const webmFlags = ["--speed", "250", "--radius", "1400", "--bg", "4", "--ccw", "--blend", "--seq", seq];
    const webmRef = path.join(work, "webm.yc48");
    const r = spawnSync(velkaro, ["render", webm, "-o", webmRef, "--quiet", ...webmFlags], { encoding: "utf8" });
    assert.equal(r.status, 0, r.stderr);
    const webmFrames = fs.readFileSync(webmRef);
    const webmYuv = refYuv(webm, webmFlags, WEBM_W, WEBM_H);
    const webmBytes = WEBM_W * WEBM_H * 6;
    assert.equal(webmFrames.length, webmBytes * WEBM_FRAMES);
    await page.evaluate(() => { document.body.dataset.shownFrame = ""; });
    await page.setInputFiles("#clip", webm);
    await page.waitForFunction(() => document.body.dataset.shownFrame === "0", null, settle);
    await page.setInputFiles("#button-40103-file", seq);
    await page.locator("#check-7").check();
    for (const n of [5, 0, WEBM_FRAMES - 1]) {
      await page.locator("#scrub").fill(String(n));
      await page.waitForFunction((k) => document.body.dataset.shownFrame === String(k), n, settle);
      const hash = await page.evaluate(async () => {
        await window.velkaroPage.idle();
        return window.velkaroPage.sha256(window.velkaroPage.shown().pixels);
      });
      const want = crypto.createHash("sha256").update(webmFrames.subarray(n * webmBytes, (n + 1) * webmBytes))
        .digest("hex");
      assert.equal(hash, want, `WebM frame ${n} with the sequence equals velkaro render's`);
    }
    await page.selectOption("#container", "webm");
    await page.evaluate(() => window.velkaroPage.keepExportHashes());
    await page.locator("#export-start").click();
    await page.waitForFunction(() => /\.webm$/.test(document.querySelector("#download").download) &&
                               !document.querySelector("#download").hidden, null, settle);
    assert.deepEqual(await page.evaluate(() => window.velkaroPage.exportHashes()), webmYuv,
                     "the WebM export's frames handed to the encoder equal velkaro render's");
    const webmExported = await page.evaluate(() => window.velkaroPage.countFrames(window.velkaroPage.lastExport()));
    assert.equal(webmExported.frames, WEBM_FRAMES);
    assert.equal(webmExported.codec, "vp9");
    assert.equal(webmExported.audioCodec, "opus", "the audio goes along");

    // --- a clip tagged to be shown turned: upright before the filter ---
    {
      const want = path.join(work, "turned.yc48");
      const t = spawnSync(velkaro, ["render", turned, "-o", want, "--quiet", ...webmFlags], { encoding: "utf8" });
      assert.equal(t.status, 0, t.stderr);
      const frames = fs.readFileSync(want);
      await page.evaluate(() => { document.body.dataset.shownFrame = ""; });
      await page.setInputFiles("#clip", turned);
      await page.waitForFunction(() => document.body.dataset.shownFrame === "0", null, settle);
      assert.match(await page.locator("#clip-info").textContent(), new RegExp(`${H}x${W} \\(turned 90°\\)`));
      for (const n of [9, 0]) {
        await page.locator("#scrub").fill(String(n));
        await page.waitForFunction((k) => document.body.dataset.shownFrame === String(k), n, settle);
        const hash = await page.evaluate(async () => {
          await window.velkaroPage.idle();
          return window.velkaroPage.sha256(window.velkaroPage.shown().pixels);
        });
        assert.equal(hash, crypto.createHash("sha256").update(frames.subarray(n * frameBytes, (n + 1) * frameBytes))
          .digest("hex"), `turned frame ${n} equals velkaro render's`);
      }
    }

    assert.deepEqual(errors, [], "no errors on the page");
    assert.deepEqual(elsewhere, [], "the page asks for nothing but its own files");
    // Its policy refuses any connection, even to its own host.
    const refused = await page.evaluate(async () => {
      const seen = new Promise((r) => document.addEventListener("securitypolicyviolation", (e) => r(e.violatedDirective)));
      const fetched = await fetch("/index.html").then(() => "fetched", () => "refused");
      return [fetched, await seen];
    });
    assert.deepEqual(refused, ["refused", "connect-src"]);
    // And so does the Worker's, which is its own response's policy.
    const workers = page.workers();
    assert.equal(workers.length, 1, "the filter's Worker");
    assert.equal(await workers[0].evaluate(() => fetch("/index.html").then(() => "fetched", () => "refused")), "refused",
                 "the Worker's policy refuses a connection");

    // From another machine's name by plain http://, the browser gives the
    // page no WebCodecs: it says so, and why, rather than fail on a clip.
    // (velkaro web answers no other name than this machine's.)
    const elsewhereOrigin = origin.replace("127.0.0.1", "velkaro-page.test");
    const answer = await page.goto(elsewhereOrigin + "/");
    if (process.env.SERVE === "velkaro") {
      assert.equal(answer.status(), 403, "velkaro web refuses another name");
    } else {
      await page.waitForFunction(() => document.body.dataset.ready === "1", null, settle);
      assert.equal(await page.evaluate(() => typeof VideoDecoder), "undefined");
      const why = /plain http:\/\/ from another machine.*open it from https:\/\/, or on this machine with velkaro web/;
      assert.match(await page.locator("#status").textContent(), why);
      await page.setInputFiles("#clip", clip);
      await page.waitForFunction(() => document.querySelector("#status").textContent.includes("WebCodecs"), null, settle);
      assert.match(await page.locator("#status").textContent(), why);
    }
  } finally {
    await context.close();
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
  }
  const served = process.env.SERVE === "velkaro" ? "velkaro web" : "a static server";
  console.log(`web page (served by ${served}): an mp4 clip (${FRAMES} frames) and a WebM clip (${WEBM_FRAMES}): scrubbed frames and the ` +
              "frames handed to the encoder equal velkaro render's, also of a clip tagged turned; exports decode to " +
              "every frame with their audio; " +
              "cancel leaves nothing; the refused mask shows the plug-in's message; " +
              (process.env.SERVE === "velkaro" ? "" : "a keyed settings file gives velkaro render --settings's frames, " +
               "saves as the command saves and reloads the same, bad keys and files refused in its words; ") +
              "the page's and the Worker's " +
              "policy refuse every connection; " +
              (process.env.SERVE === "velkaro" ? "another name for this machine is refused"
                                              : "a page that is not a secure one says why it has no WebCodecs"));
}

await main();
