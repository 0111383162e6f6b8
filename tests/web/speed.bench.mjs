// The page's speed in Debian's headless chromium (no GPU), served by
// `velkaro web`: a 1080p H.264 clip played (frames shown a second, the
// clip's own pace being 30) and exported to mp4 (H.264), against `velkaro
// render` of the same clip to H.264 (libx264) on the same machine.  A
// measurement, not a test: run by hand, or by scripts/bench-web.sh.
//
//   VELKARO=build/bin/velkaro PAGE=build-wasm/web/page node tests/web/speed.bench.mjs [SECONDS [RUNS]]
//
// Each of the three figures is the median of RUNS runs (default 3), taken
// in turn (render, play, export), so that a change in the machine's load
// hits them alike.  Prints one line of figures, and with JSON=1 one JSON
// object.
import { chromium } from "playwright-core";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const velkaro = path.resolve(process.env.VELKARO || path.join(root, "build/bin/velkaro"));
const pageDir = path.resolve(process.env.PAGE || path.join(root, "build-wasm/web/page"));
const seconds = Number(process.argv[2] || 5);
const runs = Number(process.argv[3] || 3);
const frames = seconds * 30;
const work = fs.mkdtempSync(path.join(os.tmpdir(), "velkaro-web-speed-"));
const clip = path.join(work, "hd.mp4");
execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v",
                        String(frames), "-c:v", "libx264", "-preset", "fast", "-pix_fmt", "yuv420p", clip]);
const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];

// The page as its users open it.
const server = spawn(velkaro, ["web", "--no-open", "--page", pageDir], { stdio: ["ignore", "ignore", "pipe"] });
const origin = await new Promise((resolve, reject) => {
  let text = "";
  server.stderr.on("data", (d) => {
    text += d;
    const m = text.match(/ at (http:\/\/127\.0\.0\.1:\d+)\/ /);
    if (m) resolve(m[1]);
  });
  server.on("exit", (code) => reject(new Error(`velkaro web ended (${code}): ${text}`)));
});
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "velkaro-web-profile-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true, chromiumSandbox: process.getuid() !== 0,
  args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
const command = [], played = [], exported = [];
try {
  const page = context.pages()[0] || (await context.newPage());
  const long = { timeout: 600000 };
  for (let run = 0; run < runs; ++run) {
    let t = performance.now();
    execFileSync(velkaro, ["render", clip, "-o", path.join(work, "out.mp4"), "--quiet", "--overwrite"]);
    command.push(frames / ((performance.now() - t) / 1000));

    await page.goto(origin + "/");
    await page.waitForFunction(() => document.body.dataset.ready === "1", null, long);
    await page.setInputFiles("#clip", clip);
    await page.waitForFunction(() => document.body.dataset.shownFrame === "0", null, long);
    // Played: from the first frame drawn to the last.
    await page.locator("#play").click();
    await page.waitForFunction(() => document.querySelector("#scrub").value === "1", null, { ...long, polling: 1 });
    t = performance.now();
    await page.waitForFunction(() => document.querySelector("#play").textContent === "Play", null,
                               { ...long, polling: 5 });
    const shown = Number(await page.locator("#scrub").inputValue());
    played.push((shown - 1) / ((performance.now() - t) / 1000));
    t = performance.now();
    await page.locator("#export-start").click();
    await page.waitForFunction(() => !document.querySelector("#download").hidden, null, long);
    exported.push(frames / ((performance.now() - t) / 1000));
  }
  const c = median(command), p = median(played), e = median(exported);
  const span = (a) => `${Math.min(...a).toFixed(1)}-${Math.max(...a).toFixed(1)}`;
  console.log(`1080p H.264, ${frames} frames, medians of ${runs} runs: played at ${p.toFixed(1)} fps ` +
              `(${span(played)}; the clip's pace: 30), exported to mp4 (H.264) at ${e.toFixed(1)} fps (${span(exported)}); ` +
              `velkaro render to H.264 ${c.toFixed(1)} fps (${span(command)}); export / render = ${(e / c).toFixed(2)}`);
  if (process.env.JSON === "1")
    console.log(JSON.stringify({ frames, runs, played_fps: p, exported_fps: e, render_fps: c, ratio: e / c }));
} finally {
  await context.close();
  server.kill("SIGINT");
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(profile, { recursive: true, force: true });
}
