// The preview page as a user sees it, through the same headless chromium as
// the page's test: scripts/docs-pictures.sh takes docs/preview-page.png.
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
  await page.locator("input[name=view][value=both]").check();
  await page.locator("#frame-status").click();
  for (let i = 0; i < 20; ++i) await page.keyboard.press("ArrowRight");
  await page.waitForFunction(() => {
    const q = new URLSearchParams(document.querySelector("#picture").dataset.query);
    return q.get("n") === "20" && document.querySelector("#source-picture").dataset.n === "20";
  });
  await page.waitForTimeout(300);
  await page.screenshot({ path: out });
  console.log(out);
} finally {
  await context.close();
  child.kill("SIGTERM");
  fs.rmSync(profile, { recursive: true, force: true });
}
