// The preview page in a real browser: Debian's chromium, headless, driven by
// playwright-core (no browser of its own downloaded).
//
//   VELKARO=build/bin/velkaro SAMPLES=DIR node preview-page.test.mjs
//
// SAMPLES holds the release's sample side files (release/make-samples.py).
// Starts `velkaro preview` on the test card in a scratch folder, and checks:
// a moved track bar and a ticked box show the API's picture for them; the
// sample mask loads and a bad one shows the plug-in's message with the
// command's line, and an empty sequence the loader's warning; the arrows
// step and space plays; a backward range is refused and a forward one is on
// the command line; the copied command line runs; the render button renders
// while its progress bar moves.
import { chromium } from "playwright-core";
import { spawn, spawnSync } from "node:child_process";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const velkaro = path.resolve(process.env.VELKARO || "build/bin/velkaro");
const samples = path.resolve(process.env.SAMPLES || "");
const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";
const work = fs.mkdtempSync(path.join(os.tmpdir(), "velkaro-page-test-"));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "velkaro-page-profile-"));

// On one core, the preview and the renders it starts: a render of the test
// card then lasts long enough, on any machine, for its progress (reported
// every 500 ms) to be seen more than once.
// The browser is "opened" by a stand-in for xdg-open that writes down what
// it was given: the file that carries the token to the page.
function startPreview() {
  const bin = path.join(work, "bin");
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\necho "$1" > "${path.join(work, "opened")}"\n`, { mode: 0o755 });
  const env = { ...process.env, DISPLAY: ":99", PATH: bin + ":" + process.env.PATH };
  const child = spawn("taskset", ["-c", String(firstAllowedCpu()), velkaro, "preview"],
                      { cwd: work, env, stdio: ["ignore", "ignore", "pipe"] });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stderr });
    lines.on("line", (line) => {
      const m = /^velkaro: preview at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)$/.exec(line);
      if (m) resolve({ child, url: m[1] });
      else process.stderr.write("preview: " + line + "\n");
    });
    child.on("exit", (code) => reject(new Error("velkaro preview ended with " + code)));
    setTimeout(() => reject(new Error("velkaro preview printed no address")), settle.timeout).unref();
  });
}

// Waits for the condition on the page, with a generous bound (a guard, not
// a measurement).  Every wait of this test has one.
const settle = { timeout: 60000 };

// The preview's end after a signal; SIGKILL when it outlives the bound.
function ended(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), settle.timeout);
    child.on("exit", () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

// The first core this process may run on (a cpuset may leave out core 0).
function firstAllowedCpu() {
  const list = spawnSync("taskset", ["-pc", String(process.pid)], { encoding: "utf8" }).stdout || "";
  const m = /:\s*(\d+)/.exec(list);
  return m ? Number(m[1]) : 0;
}

async function shownQuery(page) {
  return page.locator("#picture").getAttribute("data-query");
}

async function main() {
  const { child, url } = await startPreview();
  const origin = new URL(url).origin;
  const token = new URL(url).searchParams.get("token");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
    viewport: { width: 1280, height: 720 },
  });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  const page = context.pages()[0] || (await context.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  try {
    // As a user's browser opens it: the file the preview handed xdg-open,
    // which only this user can read, sends it on with the token.
    const opened = path.join(work, "opened");
    for (const until = Date.now() + settle.timeout; !fs.existsSync(opened) || !fs.readFileSync(opened, "utf8"); )
      { assert.ok(Date.now() < until, "xdg-open was started"); await new Promise((r) => setTimeout(r, 20)); }
    const launcher = fs.readFileSync(opened, "utf8").trim();
    assert.equal(fs.statSync(launcher).mode & 0o777, 0o600);
    assert.ok(!launcher.includes(token), "no token on a command line");
    await page.goto("file://" + launcher);
    await page.waitForURL(origin + "/", settle);
    assert.equal(page.url(), origin + "/", "the token leaves the address bar");
    assert.deepEqual(await context.cookies(), [], "no cookie carries access");
    await page.waitForFunction(() => document.querySelector("#picture").dataset.query, null, settle);
    assert.match(await page.locator("#source-name").textContent(), /^test-card · 640×480 · 30 fps · 360 frames$/);

    // --- a track bar moved by keys, a box ticked: the API's picture ---
    const radius = page.locator("#track-radius");
    await radius.focus();
    for (let i = 0; i < 3; ++i) await radius.press("PageUp");
    const radiusValue = await radius.inputValue();
    assert.notEqual(radiusValue, "1000");
    assert.equal(await page.locator("#track-radius + input.number").inputValue(), radiusValue);
    await page.locator("input[data-key=ring]").check();
    await page.waitForFunction((r) => {
      const q = new URLSearchParams(document.querySelector("#picture").dataset.query || "");
      return q.get("radius") === r && q.get("ring") === "1";
    }, radiusValue, settle);
    const query = await shownQuery(page);
    const shown = await page.evaluate(async () => {
      const r = await fetch(document.querySelector("#picture").src);
      return Array.from(new Uint8Array(await r.arrayBuffer()));
    });
    const api = await context.request.get(origin + "/frame.jpg?" + query + "&token=" + token);
    assert.equal(api.status(), 200);
    assert.deepEqual(Buffer.from(shown), await api.body(), "the page shows the API's picture");
    const q = new URLSearchParams(query);
    assert.equal(q.get("n"), "0");
    assert.equal(q.get("ccw"), "0");

    // --- values typed out of range, and sheet counts: the command's line
    // beside the box, nothing clamped, the picture left as it was ---
    const radiusBox = page.locator("#track-radius + input.number");
    for (const [typed, line] of [["5000", "radius 5000 is outside its range 1 to 3000"],
                                 ["-3", "radius -3 is outside its range 1 to 3000"],
                                 ["abc", "radius needs a whole number from 1 to 3000, not 'abc'"],
                                 ["1.5", "radius needs a whole number from 1 to 3000, not '1.5'"]]) {
      await radiusBox.fill(typed);
      await page.waitForFunction((l) => document.querySelector("#track-radius-bad").textContent === l, line, settle);
      assert.equal(await radiusBox.inputValue(), typed, "left as typed");
      assert.equal(await radius.inputValue(), radiusValue, "not clamped");
    }
    assert.equal(await shownQuery(page), query, "the picture of the last good value");
    await radiusBox.fill(radiusValue);
    await page.waitForFunction(() => document.querySelector("#track-radius-bad").textContent === "", null, settle);
    for (const [typed, line] of [["0", "count needs a value from 1 to 100"],
                                 ["500", "count needs a value from 1 to 100"],
                                 ["1.5", "count needs a whole number, not '1.5'"]]) {
      await page.locator("#sheet-count").fill(typed);
      await page.locator("#sheet-count").press("Enter");
      await page.waitForFunction((l) => document.querySelector("#sheet-count-bad").textContent === l, line, settle);
    }
    await page.locator("#sheet-count").fill("12");

    // --- the sample mask, then a bad one ---
    await page.locator("#mask-file").setInputFiles(path.join(samples, "mask_640x480.bmp"));
    await page.waitForFunction(() => document.querySelector("#message").className === "ok", null, settle);
    const command = await page.locator("#command");
    await page.waitForFunction(() => document.querySelector("#command").textContent.includes("--mask"), null, settle);
    const bad = path.join(work, "bad.bmp");
    fs.writeFileSync(bad, "BM this is no picture");
    await page.locator("#mask-file").setInputFiles(bad);
    await page.waitForFunction(() => document.querySelector("#message .line").textContent !== "", null, settle);
    const pluginText = await page.locator("#message .plugin").textContent();
    assert.match(pluginText, /[\u3000-\u30ff\u4e00-\u9fff\uff00-\uffef]/, "the plug-in's own message, in Japanese");
    // The command's own words on what is wrong with the file.
    assert.match(await page.locator("#message .line").textContent(), /^bad\.bmp is cut short: 21 bytes/);
    await page.locator("#mask-file").setInputFiles(path.join(samples, "mask_640x480.bmp"));
    await page.waitForFunction(() => document.querySelector("#message").className === "ok", null, settle);

    // --- a sequence with no usable line: loaded, with the loader's warning ---
    const empty = path.join(work, "empty.csv");
    fs.writeFileSync(empty, "");
    await page.locator("#seq-file").setInputFiles(empty);
    await page.waitForFunction(() => document.querySelector("#message").className === "warn", null, settle);
    assert.match(await page.locator("#message .line").textContent(),
                 /^the radius sequence empty\.csv has no line with a frame number and a radius/);

    // --- steps and play ---
    await page.locator("#frame-status").click();  // focus off the controls
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => new URLSearchParams(document.querySelector("#picture").dataset.query).get("n") === "2", null, settle);
    await page.keyboard.press("ArrowLeft");
    await page.waitForFunction(() => new URLSearchParams(document.querySelector("#picture").dataset.query).get("n") === "1", null, settle);
    assert.match(await page.locator("#frame-status").textContent(), /^frame 1 \/ 360 · 0:00\.03 · the filter sees frame 1/);
    await page.keyboard.press(" ");
    await page.waitForFunction(() => +new URLSearchParams(document.querySelector("#picture").dataset.query).get("n") >= 15, null, settle);
    await page.keyboard.press(" ");
    assert.equal(await page.locator("#play").textContent(), "Play");
    // The frame on its way when paused may still land; then nothing more.
    await page.waitForFunction(() => !loader.busy, null, settle);
    const stopped = await shownQuery(page);
    await page.waitForTimeout(300);
    assert.equal(await shownQuery(page), stopped, "paused");

    // --- the editor's panel: the view buttons each reached with Tab and
    // moved between with the arrows (which then step no frame); zoom by
    // keys, buttons and the wheel; a drag pans; the wipe; before/after; the
    // timecode and the go-to box ---
    const n0 = new URLSearchParams(await shownQuery(page)).get("n");
    const viewButtons = page.locator("#views button");
    await viewButtons.nth(0).focus();
    for (let i = 1; i < 4; ++i) {
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.dataset.view), ["filtered", "source", "both", "wipe"][i]);
    }
    await page.keyboard.press("ArrowLeft");
    assert.equal(await page.locator("#views [data-view=both]").getAttribute("aria-pressed"), "true");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.view), "both");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.locator("#views [data-view=wipe]").getAttribute("aria-pressed"), "true");
    assert.equal(new URLSearchParams(await shownQuery(page)).get("n"), n0, "the arrows on the view buttons step no frame");
    // The wipe at half way: the source's left half under the filtered right.
    await page.waitForFunction(() => document.querySelector("#wipe-source").src.startsWith("blob:"), null, settle);
    assert.equal(await page.evaluate(() => document.querySelector("#picture").style.clipPath), "inset(0px 0px 0px 50%)");
    const handle = await page.locator("#wipe-handle").boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + 20);
    await page.mouse.down();
    await page.mouse.move(handle.x + handle.width / 2 - 100, handle.y + 20, { steps: 4 });
    await page.mouse.up();
    const cut = await page.evaluate(() => parseFloat(/inset\(0px 0px 0px ([0-9.]+)%\)/.exec(document.querySelector("#picture").style.clipPath)[1]));
    assert.ok(cut < 50 && cut > 0, "the wipe dragged left: " + cut);
    // Before/after: B shows the source in the filtered frame's place, and back.
    await page.locator("#frame-status").click();
    await page.keyboard.press("b");
    assert.equal(await page.locator("#filtered-caption").textContent(), "source (before)");
    assert.ok(await page.locator("#wipe-source").isVisible());
    assert.ok(!(await page.locator("#picture").isVisible()));
    await page.keyboard.press("\\");
    assert.equal(await page.locator("#filtered-caption").textContent(), "filtered");
    // Zoom: 100 % is one frame pixel a CSS pixel; + and the wheel zoom in, a
    // drag pans, 0 fits again.
    const zoom = async () => +(await page.locator("#pictures").getAttribute("data-zoom"));
    const fit = await zoom();
    assert.ok(fit > 0);
    await page.locator("#zoom-1").click();
    assert.equal(await zoom(), 1);
    const layerWidth = await page.evaluate(() => document.querySelector("#box-filtered .layer").getBoundingClientRect().width);
    assert.equal(layerWidth, await page.evaluate(() => document.querySelector("#picture").naturalWidth));
    await page.keyboard.press("+");
    assert.equal(await zoom(), 1.25);
    const box = await page.locator("#box-filtered").boundingBox();
    await page.mouse.move(box.x + box.width / 4, box.y + box.height / 2);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => +document.querySelector("#pictures").dataset.zoom > 1.5, null, settle);
    const layerAt = () => page.evaluate(() => document.querySelector("#box-filtered .layer").style.transform);
    const panned = await layerAt();
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 4 + 40, box.y + box.height / 2 + 20, { steps: 4 });
    await page.mouse.up();
    assert.notEqual(await layerAt(), panned, "a drag pans");
    await page.keyboard.press("0");
    assert.equal(await zoom(), fit);
    assert.match(await page.locator("#zoom-status").textContent(), /^fit · \d+ %$/);
    // The safe areas: two guides over the frame.
    await page.locator("#guides").click();
    assert.ok(await page.locator("#box-filtered .title-safe").isVisible());
    await page.locator("#guides").click();
    // The timecode and the go-to box (the test card runs at 30 frames a second).
    for (const [typed, n] of [["00:00:01:05", 35], ["2.5s", 75], ["0:03", 90], ["12", 12]]) {
      await page.locator("#goto").fill(typed);
      await page.locator("#goto").press("Enter");
      await page.waitForFunction((v) => new URLSearchParams(document.querySelector("#picture").dataset.query).get("n") === String(v), n, settle);
    }
    assert.equal(await page.locator("#timecode").textContent(), "00:00:00:12");
    assert.equal(await page.locator("#goto-bad").textContent(), "");
    await page.locator("#goto").fill("soon");
    await page.locator("#goto").press("Enter");
    assert.match(await page.locator("#goto-bad").textContent(), /^go to takes a frame number .* not 'soon'$/);
    await page.locator("#goto").fill("400");
    await page.locator("#goto").press("Enter");
    assert.equal(await page.locator("#goto-bad").textContent(), "frame 400 is past the end: the last is 359");
    await page.locator("#views [data-view=filtered]").click();
    // Every button is reached with Tab.
    const buttons = await page.evaluate(() => [...document.querySelectorAll("main button")]
      .filter((b) => b.offsetParent && !b.disabled).map((b) => b.id || b.dataset.view));
    const reached = new Set();
    await page.locator("#reset").focus();
    for (let i = 0; i < 80; ++i) {
      await page.keyboard.press("Tab");
      reached.add(await page.evaluate(() => document.activeElement.id || document.activeElement.dataset.view || ""));
    }
    assert.deepEqual(buttons.filter((b) => !reached.has(b)), [], "every button reached with Tab");
    // F: full screen, and out again.
    await page.locator("#frame-status").click();
    await page.keyboard.press("f");
    await page.waitForFunction(() => document.fullscreenElement && document.fullscreenElement.id === "picture-section", null, settle);
    await page.keyboard.press("f");
    await page.waitForFunction(() => !document.fullscreenElement, null, settle);

    // --- a marked range: backward, refused in the command's words; forward,
    // on the command line as --from/--to ---
    const goFrame = async (n) => {
      await page.evaluate((v) => {
        const f = document.querySelector("#frame");
        f.value = v;
        f.dispatchEvent(new Event("input"));
      }, n);
      await page.waitForFunction((v) => new URLSearchParams(document.querySelector("#picture").dataset.query).get("n") === String(v), n, settle);
    };
    await goFrame(4);
    await page.locator("#mark-in").click();
    await goFrame(2);
    await page.locator("#mark-out").click();
    await page.locator("#use-range").check();
    await page.waitForFunction(() => document.querySelector("#command").textContent === "to 2 comes before from 4", null, settle);
    await page.locator("#render").click();
    await page.waitForFunction(() => document.querySelector("#render-status").textContent === "to 2 comes before from 4", null, settle);
    await goFrame(6);
    await page.locator("#mark-out").click();
    await page.waitForFunction(() => / --from 4 --to 6( |$)/.test(document.querySelector("#command").textContent), null, settle);
    await page.locator("#use-range").uncheck();
    await page.waitForFunction(() => !document.querySelector("#command").textContent.includes("--from"), null, settle);

    // --- the command line, copied and run ---
    await page.locator("#output").fill("copied.mp4");
    await page.waitForFunction(() => document.querySelector("#command").textContent.includes("copied.mp4"), null, settle);
    await page.locator("#copy").click();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, await command.textContent());
    // The output as a whole path, so that the line runs from any folder.
    assert.match(copied, /^velkaro render -o \/\S*\/copied\.mp4 .*--ring.*--mask /);
    const run = spawnSync("bash", ["-c", copied + " --quiet"], {
      cwd: work, encoding: "utf8", timeout: settle.timeout, env: { ...process.env, PATH: path.dirname(velkaro) + ":" + process.env.PATH },
    });
    assert.equal(run.status, 0, run.stderr);
    assert.ok(fs.statSync(path.join(work, "copied.mp4")).size > 0);

    // --- a reload loses nothing: settings, marks, output name, view and
    // frame come back from the state the server keeps ---
    await page.locator("#views [data-view=both]").click();
    await goFrame(5);
    const before = await shownQuery(page);
    const keptState = async () => (await (await context.request.get(origin + "/state?token=" + token)).json()).state;
    for (const until = Date.now() + settle.timeout; ;) {
      const k = await keptState();
      if (k && k.preview.output === "copied.mp4" && k.preview.view === "both" && k.preview.frame === 5) break;
      assert.ok(Date.now() < until, "the state was kept");
      await page.waitForTimeout(50);
    }
    await page.reload();
    await page.waitForFunction(() => document.querySelector("#picture").dataset.query, null, settle);
    assert.equal(await shownQuery(page), before, "the same picture after the reload");
    assert.equal(await radius.inputValue(), radiusValue);
    assert.ok(await page.locator("input[data-key=ring]").isChecked());
    assert.equal(await page.locator("#output").inputValue(), "copied.mp4");
    assert.equal(await page.locator("#range-text").textContent(), "frames 4 to 6");
    assert.equal(await page.locator("#views [data-view=both]").getAttribute("aria-pressed"), "true");
    assert.ok(await page.locator("#source-picture").isVisible());
    await page.waitForFunction(() => document.querySelector("#command").textContent.includes("copied.mp4"), null, settle);
    assert.equal(await command.textContent(), copied, "the same command line");

    // --- the render button, its progress bar moving ---
    await page.locator("#output").fill("button.mp4");
    await page.locator("#render").click();
    const seen = new Set();
    for (const until = Date.now() + settle.timeout; ;) {
      assert.ok(Date.now() < until, "the render ended within the bound");
      const s = await page.evaluate(() => ({
        state: document.querySelector("#render-status").dataset.state,
        value: document.querySelector("#progress").value,
        max: document.querySelector("#progress").max,
      }));
      if (s.state === "running" && s.value > 0 && s.value < s.max) seen.add(s.value);
      if (s.state && s.state !== "running" && s.state !== "idle") {
        assert.equal(s.state, "done", await page.locator("#render-status").textContent());
        break;
      }
      await page.waitForTimeout(50);
    }
    assert.ok(seen.size >= 2, "the progress bar moved: " + [...seen].join(", "));
    assert.ok(fs.statSync(path.join(work, "button.mp4")).size > 0);
    // Its link opens it: the file itself, in a tab of its own.
    const [tab] = await Promise.all([context.waitForEvent("page"), page.locator("#open-render").click()]);
    await tab.waitForURL(/^blob:/, settle);
    const openedBytes = await tab.evaluate(async () => Array.from(new Uint8Array(await (await fetch(location.href)).arrayBuffer())));
    assert.ok(Buffer.from(openedBytes).equals(fs.readFileSync(path.join(work, "button.mp4"))), "the render's own bytes");
    await tab.close();

    // --- narrow: still usable; at a phone's 390 pixels the picture stays in
    // view, uncovered, while a setting far down the page is changed ---
    await page.setViewportSize({ width: 420, height: 800 });
    assert.ok(await page.locator("#picture").isVisible());
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, "no sideways scrolling at 420 pixels");
    await page.setViewportSize({ width: 390, height: 844 });
    for (const sel of ["input[data-key=strong]", "#track-radius"]) {
      await page.locator(sel).scrollIntoViewIfNeeded();
      const seen = await page.evaluate((q) => {
        const pic = document.querySelector("#box-filtered").getBoundingClientRect();
        const el = document.querySelector(q).getBoundingClientRect();
        const atEl = document.elementFromPoint(el.x + el.width / 2, el.y + el.height / 2);
        return { picTop: pic.top, picBottom: pic.bottom, uncovered: atEl === document.querySelector(q), wide: document.documentElement.scrollWidth };
      }, sel);
      assert.ok(seen.picTop >= 0 && seen.picBottom <= 844, "the picture in view beside " + sel + ": " + JSON.stringify(seen));
      assert.ok(seen.uncovered, sel + " is not under the picture");
      assert.ok(seen.wide <= 390, "no sideways scrolling at 390 pixels");
    }
    assert.deepEqual(errors, []);

    // --- the server stopped mid-render: a banner with the command that
    // starts it again, every control disabled, the render not "running" ---
    await page.setViewportSize({ width: 1280, height: 720 });
    await page.locator("#output").fill("stopped.mp4");
    await page.locator("#render").click();
    await page.waitForFunction(() => document.querySelector("#render-status").dataset.state === "running", null, settle);
    const signalled = Date.now();
    child.kill("SIGTERM");
    await ended(child);
    console.log(`preview page: the preview ended ${Date.now() - signalled} ms after SIGTERM, with the page open and a render running`);
    await page.waitForFunction(() => !document.querySelector("#stopped").classList.contains("hidden"), null, settle);
    assert.equal(await page.locator("#stopped").textContent(),
                 "the preview has stopped: start it again with velkaro preview, then open the address it prints.");
    assert.notEqual(await page.locator("#render-status").getAttribute("data-state"), "running");
    assert.doesNotMatch(await page.locator("#render-status").textContent(), /^running/);
    const enabled = await page.evaluate(() =>
      [...document.querySelectorAll("main button, main input")].filter((el) => !el.disabled).map((el) => el.id || el.type));
    assert.deepEqual(enabled, [], "every control disabled");
    await page.keyboard.press(" ");
    assert.equal(await page.locator("#play").textContent(), "Play", "space plays nothing");
    console.log("preview page: all checks passed");
  } finally {
    await context.close();
    child.kill("SIGTERM");
    await ended(child);
    fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
  }
  assert.equal(child.exitCode, 143);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
