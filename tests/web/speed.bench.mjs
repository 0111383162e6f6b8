// The page's speed in Debian's headless chromium (no GPU): a 1080p H.264
// clip played (frames shown a second, the clip's own pace being 30) and
// exported to mp4, against `velkaro render` of the same clip to H.264 on
// the same machine.  A measurement, not a test: run by hand.
//
//   VELKARO=build/bin/velkaro PAGE=build-wasm/web/page node tests/web/speed.bench.mjs [SECONDS]
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const velkaro = path.resolve(process.env.VELKARO || path.join(root, "build/bin/velkaro"));
const pageDir = path.resolve(process.env.PAGE || path.join(root, "build-wasm/web/page"));
const seconds = Number(process.argv[2] || 5);
const frames = seconds * 30;
const work = fs.mkdtempSync(path.join(os.tmpdir(), "velkaro-web-speed-"));
const clip = path.join(work, "hd.mp4");
execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v",
                        String(frames), "-c:v", "libx264", "-preset", "fast", "-pix_fmt", "yuv420p", clip]);

let t = performance.now();
execFileSync(velkaro, ["render", clip, "-o", path.join(work, "out.mp4"), "--quiet"]);
const commandFps = frames / ((performance.now() - t) / 1000);

const types = { ".html": "text/html", ".css": "text/css" };
const server = http.createServer((req, res) => {
  const file = path.join(pageDir, new URL(req.url, "http://x").pathname.slice(1) || "index.html");
  if (!file.startsWith(pageDir + path.sep) || !fs.existsSync(file)) return void res.writeHead(404).end();
  res.writeHead(200, { "Content-Type": types[path.extname(file)] || "text/javascript" });
  fs.createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "velkaro-web-profile-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true, chromiumSandbox: process.getuid() !== 0,
  args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
try {
  const page = context.pages()[0] || (await context.newPage());
  const long = { timeout: 600000 };
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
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
  const playFps = (shown - 1) / ((performance.now() - t) / 1000);
  t = performance.now();
  await page.locator("#export-start").click();
  await page.waitForFunction(() => !document.querySelector("#download").hidden, null, long);
  const exportFps = frames / ((performance.now() - t) / 1000);
  console.log(`1080p H.264, ${frames} frames: played at ${playFps.toFixed(1)} fps (the clip's pace: 30), ` +
              `exported to mp4 at ${exportFps.toFixed(1)} fps; velkaro render to H.264 ${commandFps.toFixed(1)} fps ` +
              `(export / render = ${(exportFps / commandFps).toFixed(2)})`);
} finally {
  await context.close();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(profile, { recursive: true, force: true });
}
