// The preview page as a user sees it, through the same headless chromium as
// the page's test: scripts/docs-pictures.sh takes docs/preview-page.png, and
// beside it the panel zoomed (preview-page-zoomed.png), the wipe
// (preview-page-wipe.png) and the page on a phone's 390 pixels
// (preview-page-390.png).
//
//   VELKARO=build/bin/velkaro OUT=docs/preview-page.png node screenshot.mjs [FLAGS...]
import { chromium } from "playwright-core";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const velkaro = path.resolve(process.env.VELKARO || "build/bin/velkaro");
const out = path.resolve(process.env.OUT || "preview-page.png");
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "velkaro-shot-profile-"));
const child = spawn(velkaro, ["preview", "--no-open", ...process.argv.slice(2)], { stdio: ["ignore", "ignore", "pipe"] });
const url = await new Promise((resolve, reject) => {
  readline.createInterface({ input: child.stderr }).on("line", (line) => {
    const m = /^velkaro: preview at (\S+)$/.exec(line);
    if (m) resolve(m[1]);
  });
  child.on("exit", (code) => reject(new Error("velkaro preview ended with " + code)));
  // Every wait here ends (playwright's own waits have their 30 s default).
  setTimeout(() => reject(new Error("velkaro preview printed no address")), 60000).unref();
});
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
  viewport: { width: 1280, height: 720 },
});
try {
  const page = context.pages()[0] || (await context.newPage());
  await page.goto(url);
  await page.waitForFunction(() => document.querySelector("#picture").dataset.query);
  // Side by side, a few frames into the turn.
  await page.locator("#views [data-view=both]").click();
  await page.locator("#frame-status").click();
  for (let i = 0; i < 20; ++i) await page.keyboard.press("ArrowRight");
  await page.waitForFunction(() => {
    const q = new URLSearchParams(document.querySelector("#picture").dataset.query);
    return q.get("n") === "20" && document.querySelector("#source-picture").dataset.n === "20";
  });
  await page.waitForTimeout(300);
  await page.screenshot({ path: out });
  console.log(out);
  const beside = (name) => out.replace(/\.png$/, "") + "-" + name + ".png";
  // The wipe, its line a third of the way across.
  await page.locator("#views [data-view=wipe]").click();
  await page.evaluate(() => { view.wipe = 0.35; applyView(); });
  await page.waitForTimeout(200);
  await page.screenshot({ path: beside("wipe") });
  console.log(beside("wipe"));
  // Zoomed to 300 % on a corner of the filtered frame, the safe areas shown.
  await page.locator("#views [data-view=filtered]").click();
  await page.locator("#guides").click();
  const box = await page.locator("#box-filtered").boundingBox();
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.3);
  await page.evaluate(() => zoomTo(3, document.querySelector("#box-filtered").clientWidth * 0.42,
                                   document.querySelector("#box-filtered").clientHeight * 0.12));
  await page.waitForTimeout(200);
  await page.screenshot({ path: beside("zoomed") });
  console.log(beside("zoomed"));
  // A phone's 390 pixels, scrolled to the check boxes: the picture held at the top.
  await page.locator("#guides").click();
  await page.keyboard.press("0");
  await page.setViewportSize({ width: 390, height: 844 });
  await page.locator("input[data-key=ring]").scrollIntoViewIfNeeded();
  await page.waitForTimeout(300);
  await page.screenshot({ path: beside("390") });
  console.log(beside("390"));
} finally {
  await context.close();
  child.kill("SIGTERM");
  fs.rmSync(profile, { recursive: true, force: true });
}
