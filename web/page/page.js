// The page: a clip from the user's disk demuxed (mediabunny) and decoded
// (WebCodecs), each frame through the plug-in in the Worker and drawn beside
// its source; the settings panel made from the plug-in's own definition;
// its buttons with the user's files and its messages; scrubbing, playing,
// and the export, encoded (WebCodecs) and muxed (mediabunny) with the audio
// passed through as it is; settings files of the command's, keys included,
// loaded and saved, the keys' meaning the module's (control/keys.cpp), so
// that each frame takes the values of `velkaro render --settings FILE`.
// Nothing leaves the machine.
import {
  Input, ALL_FORMATS, BlobSource, EncodedPacketSink, EncodedPacket, Output, Mp4OutputFormat, WebMOutputFormat,
  BufferTarget, EncodedVideoPacketSource, EncodedAudioPacketSource,
} from "./lib/mediabunny.min.mjs";
import { settingsHelp } from "./settings-help.js";

const $ = (id) => document.getElementById(id);

// --- the Worker --------------------------------------------------------------

const worker = new Worker("worker.js");
let nextId = 1;
const waiting = new Map();
worker.onmessage = (e) => {
  const w = waiting.get(e.data.id);
  if (!w) return;
  waiting.delete(e.data.id);
  if (e.data.error) w.reject(new Error(e.data.error));
  else w.resolve(e.data);
};
worker.onerror = (e) => showStatus("the filter's worker failed: " + e.message);
function ask(type, body = {}, transfer = []) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    worker.postMessage({ id, type, ...body }, transfer);
  });
}

function showStatus(text) {
  $("status").textContent = text;
}

// --- the settings panel, from the plug-in's definition ------------------------

const state = { definition: null, tracks: [], checks: [], clip: null, index: 0, playing: false, exporting: null,
                // Each setting's keys as given ("0=100;40=500"), or null:
                // its fixed value in tracks / checks.
                keyText: {},
                // The side files loaded through the plug-in's buttons, by
                // the names the user's files have.
                side: { mask: null, seq: null } };

// The settings of a settings file, in the command's order: each track bar
// and check box by its flag's name (the sequence's box goes with the
// sequence: it is no member).
let SETTINGS = [];

function helpLine(text) {
  const p = document.createElement("div");
  p.className = "help";
  p.textContent = text || "";
  return p;
}

function buildPanel(def) {
  $("filter-name").textContent = def.name;
  document.title = def.name + " in the browser";
  state.tracks = def.tracks.map((t) => t.default);
  state.checks = def.checks.map((c) => c.default);
  def.tracks.forEach((t, i) => {
    const row = document.createElement("div");
    row.className = "track";
    const label = document.createElement("label");
    label.textContent = t.name;
    label.htmlFor = "track-" + i;
    const range = document.createElement("input");
    Object.assign(range, { type: "range", id: "track-" + i, min: t.min, max: t.max, value: t.default });
    const number = document.createElement("input");
    Object.assign(number, { type: "number", id: "track-" + i + "-value", min: t.min, max: t.max, value: t.default });
    number.setAttribute("aria-label", t.name);
    const set = (v) => {
      v = Math.min(t.max, Math.max(t.min, Math.round(Number(v))));
      if (!Number.isFinite(v)) return;
      range.value = number.value = v;
      state.tracks[i] = v;
      settingsChanged();
    };
    range.addEventListener("input", () => set(range.value));
    number.addEventListener("change", () => set(number.value));
    row.append(label, range, number);
    const name = settingsHelp.flags["track" + i];
    if (name) {
      SETTINGS.push({ kind: "track", index: i, name });
      row.append(keysField({ kind: "track", index: i, name }));
    }
    row.append(helpLine(settingsHelp.tracks[i]));
    $("tracks").append(row);
  });
  def.checks.forEach((c, i) => {
    const row = document.createElement("div");
    row.className = "check";
    const box = document.createElement("input");
    Object.assign(box, { type: "checkbox", id: "check-" + i, checked: !!c.default });
    const label = document.createElement("label");
    label.textContent = c.name;
    label.htmlFor = box.id;
    box.addEventListener("change", () => {
      state.checks[i] = box.checked ? 1 : 0;
      settingsChanged();
    });
    row.append(box, label);
    const name = settingsHelp.flags["check" + i];
    if (name && !(name in settingsHelp.sideFiles)) {
      SETTINGS.push({ kind: "check", index: i, name });
      row.append(keysField({ kind: "check", index: i, name }));
    }
    row.append(helpLine(settingsHelp.checks[i]));
    $("checks").append(row);
  });
  def.buttons.forEach((b) => {
    const row = document.createElement("div");
    row.className = "button";
    const button = document.createElement("button");
    button.id = "button-" + b.id;
    button.textContent = b.caption;
    button.disabled = true;
    let picker = null;
    if (b.asksForFile) {
      picker = document.createElement("input");
      picker.type = "file";
      picker.hidden = true;
      picker.id = "button-" + b.id + "-file";
      if (b.fileTypes.length) picker.accept = b.fileTypes.map((p) => p.replace(/^\*/, "")).join(",");
      picker.addEventListener("change", async () => {
        const f = picker.files[0];
        picker.value = "";
        if (f) await press(b, f);
      });
      row.append(picker);
    }
    button.addEventListener("click", () => (picker ? picker.click() : press(b, null)));
    row.prepend(button);
    row.append(helpLine(settingsHelp.buttons[b.id]));
    $("buttons").append(row);
  });
}

// A setting's keys: empty for its fixed value (the control's), keys in the
// command's grammar ("0=100;40=500;90|=0"), or a bare number.  The module
// reads them; a refusal is shown in its words and changes nothing.
function keysField(s) {
  const field = document.createElement("input");
  Object.assign(field, { type: "text", id: "keys-" + s.name, className: "keys", spellcheck: false,
                         placeholder: `keys, e.g. ${s.kind === "track" ? "0=100;40=500" : "0=0;24=1"}`,
                         title: "keys (POSITION=VALUE;..., = linear, |= held, ~= smooth), a number, or empty for " +
                                "the value set" });
  field.setAttribute("aria-label", `keys of ${s.name}`);
  field.addEventListener("change", async () => {
    const text = field.value.trim();
    const before = state.keyText[s.name] ?? null;
    state.keyText[s.name] = text === "" ? null : text;
    try {
      await sendSettings();
    } catch (e) {
      state.keyText[s.name] = before;
      field.setAttribute("aria-invalid", "true");
      showStatus(e.message);
      return;
    }
    field.removeAttribute("aria-invalid");
    showStatus("");
    // A bare number is a fixed value: the control takes it.
    if (text !== "" && !/[=;]/.test(text)) {
      state.keyText[s.name] = null;
      setFixed(s, Number(text));
      field.value = "";
    }
    keyedControls();
    speedNote();
    redraw();
  });
  return field;
}

function controlsOf(s) {
  return s.kind === "track" ? [$("track-" + s.index), $("track-" + s.index + "-value")] : [$("check-" + s.index)];
}

// A setting's value shown in its controls (and kept, when it is fixed).
function setFixed(s, v) {
  if (s.kind === "track") {
    state.tracks[s.index] = v;
    for (const c of controlsOf(s)) c.value = v;
  } else {
    state.checks[s.index] = v ? 1 : 0;
    $("check-" + s.index).checked = !!v;
  }
}

// Keyed settings show the value of the frame shown, and are set through
// their keys: their controls are not for moving.
function keyedControls() {
  for (const s of SETTINGS) {
    const keyed = state.keyText[s.name] != null;
    for (const c of controlsOf(s)) {
      c.disabled = keyed || !!state.exporting;
      c.title = keyed ? "keyed: the value at this frame; change the keys beside it" : "";
    }
    $("keys-" + s.name).value = state.keyText[s.name] ?? "";
  }
}

// The values the frame drawn was filtered with, in the keyed controls.
function showValues(values) {
  if (!values) return;
  for (const s of SETTINGS) {
    if (state.keyText[s.name] == null) continue;
    const v = s.kind === "track" ? values.tracks[s.index] : values.checks[s.index];
    if (s.kind === "track") for (const c of controlsOf(s)) c.value = v;
    else $("check-" + s.index).checked = !!v;
  }
}

// The angle is the frame number x speed / 100: where the speed's keys
// differ, the picture jumps at a held step, as in the command.
// The command's note, in its words.
async function speedNote() {
  // The speed is track bar 0 (host/limits.h's TRACK_SPEED).
  const speed = SETTINGS.find((s) => s.kind === "track" && s.index === 0);
  if (!speed) return;
  const [k] = (await ask("keys", { settings: [speed] })).settings;
  $("speed-note").hidden = k.constant;
}

// The source's frame rate as a fraction, for times in keys: whole rates,
// the NTSC ones (24000/1001, 30000/1001, ...), else in thousandths.
function clipRate() {
  const fps = state.clip ? state.clip.fps : 0;
  if (!(fps > 0)) return { num: 0, den: 1 };
  if (Math.abs(fps - Math.round(fps)) < 1e-3) return { num: Math.round(fps), den: 1 };
  const ntsc = Math.round(fps * 1.001);
  if (Math.abs(fps - (ntsc * 1000) / 1001) < 1e-3) return { num: ntsc * 1000, den: 1001 };
  return { num: Math.round(fps * 1000), den: 1000 };
}

// Every setting's text for the module: its keys, or its fixed value.
function settingTexts(keyText = state.keyText, tracks = state.tracks, checks = state.checks) {
  return SETTINGS.map((s) => ({ ...s, text: keyText[s.name] ?? String(s.kind === "track" ? tracks[s.index] : checks[s.index]) }));
}

// The settings to the Worker; throws the module's refusal.
function sendSettings(keyText, tracks, checks) {
  return ask("settings", { tracks: tracks ?? state.tracks, checks: checks ?? state.checks,
                           settings: settingTexts(keyText, tracks, checks), rate: clipRate() });
}

async function settingsChanged() {
  await sendSettings();
  redraw();
}

// The plug-in's message boxes, one after the other.
async function showMessages(messages) {
  for (const m of messages) {
    $("message-caption").textContent = m.caption;
    $("message-text").textContent = m.text;
    $("message").hidden = false;
    $("message-ok").focus();
    await new Promise((resolve) => $("message-ok").addEventListener("click", resolve, { once: true }));
    $("message").hidden = true;
  }
}

// A press waits for the frames asked for before it, and the frames asked
// for after it wait for the press: the file it loads counts for them.
function press(button, file) {
  const done = drawing.then(async () => {
    const body = { button: button.id, file: null };
    const transfer = [];
    if (file) {
      body.file = { name: file.name, data: await file.arrayBuffer() };
      transfer.push(body.file.data);
    }
    return (await ask("press", body, transfer)).press;
  });
  drawing = done.then(() => {}, (e) => showStatus(e.message));
  return done.then(async (p) => {
    // A side file loaded (the plug-in said nothing against it), kept by
    // name for a saved settings file; a refused mask is no mask.
    const kind = Object.keys(settingsHelp.sideFiles).find((k) => settingsHelp.sideFiles[k] === button.id);
    if (kind === "maskClear") state.side.mask = null;
    else if (kind && file && p.dialogs > 0) state.side[kind] = p.messages.length === 0 ? file.name : null;
    if (p.redraw) redraw();
    await showMessages(p.messages);
    return p;
  });
}

// --- the clip ------------------------------------------------------------------

// Why the browser gives the page no WebCodecs, or "" where it does: it gives
// them only to secure pages (https://, or this machine's own addresses).
function noWebCodecs() {
  if (typeof VideoDecoder !== "undefined" && typeof VideoEncoder !== "undefined") return "";
  if (!window.isSecureContext)
    return "this page came by plain http:// from another machine, and browsers decode and encode video " +
           "(WebCodecs) only for secure pages: open it from https://, or on this machine with velkaro web";
  return "this browser has no WebCodecs (VideoDecoder, VideoEncoder), with which the page decodes and " +
         "encodes video: open it in a browser that has them (docs/web.md names them)";
}

async function openClip(file) {
  stopPlaying();
  if (noWebCodecs()) throw new Error(noWebCodecs());
  const input = new Input({ source: new BlobSource(file), formats: ALL_FORMATS });
  const video = await input.getPrimaryVideoTrack();
  if (!video) throw new Error(file.name + " holds no video");
  const config = await video.getDecoderConfig();
  if (!config || !(await VideoDecoder.isConfigSupported(config)).supported)
    throw new Error("this browser cannot decode the video of " + file.name + " (" + (await video.getCodec()) + ")");
  const packets = [];
  for await (const p of new EncodedPacketSink(video).packets()) packets.push(p);
  if (packets.length === 0) throw new Error(file.name + " holds no video frames");
  // Frames are numbered in the order they are shown, from 0.
  const times = packets.map((p) => p.microsecondTimestamp).sort((a, b) => a - b);
  const indexOf = new Map(times.map((t, i) => [t, i]));
  const decodeAt = new Map(packets.map((p, i) => [p.microsecondTimestamp, i]));
  const audio = await input.getPrimaryAudioTrack();
  const duration = (times[times.length - 1] - times[0]) / 1e6;
  const fps = times.length > 1 ? (times.length - 1) / duration : 30;
  // A clip tagged to be shown turned is turned upright before the filter,
  // as velkaro render does: the filter, the screen and the export see it
  // upright.
  const rotation = ((await video.getRotation()) % 360 + 360) % 360;
  const turned = rotation === 90 || rotation === 270;
  const w = turned ? video.codedHeight : video.codedWidth, h = turned ? video.codedWidth : video.codedHeight;
  if (state.clip) state.clip.input.dispose();  // the clip before: its file let go
  state.clip = { file, input, video, audio, config, packets, times, indexOf, decodeAt, fps, rotation,
                 format: await input.getFormat(), w, h };
  await ask("source", { name: file.name });
  // Times in keys count at this clip's rate.
  await sendSettings().catch((e) => showStatus(e.message));
  $("settings-load").disabled = false;
  $("scrub").max = times.length - 1;
  $("scrub").value = 0;
  for (const el of [$("scrub"), $("play"), $("export-start")]) el.disabled = false;
  for (const b of state.definition.buttons) $("button-" + b.id).disabled = false;
  $("clip-info").textContent = `${file.name}: ${w}x${h}${rotation ? ` (turned ${rotation}°)` : ""}, ` +
    `${times.length} frames, ` +
    `${fps.toFixed(2)} fps, ${await video.getCodec()}` + (audio ? `, audio ${await audio.getCodec()}` : ", no audio");
  // A mirrored clip (a display matrix with a flip) is shown as coded.
  if (await video.getFlip())
    showStatus("the clip is tagged to be shown mirrored; the page shows and exports it unmirrored " +
               "(velkaro render mirrors it)");
  // The filter hands larger frames back as they are.
  const { maxWidth, maxHeight } = state.definition;
  if (w > maxWidth || h > maxHeight)
    showStatus(`frames of ${w}x${h} are larger than the filter turns ` +
               `(${maxWidth}x${maxHeight}): they pass through unchanged`);
  await showFrame(0);
}

// Decoded frames in the order they are shown, from frame `start` on.
class FrameReader {
  constructor(clip, start) {
    this.clip = clip;
    this.start = start;
    this.queue = [];
    this.wake = null;
    this.error = null;
    this.decoder = new VideoDecoder({
      output: (f) => {
        const index = clip.indexOf.get(f.timestamp);
        if (index === undefined || index < start) f.close();
        else this.queue.push({ frame: f, index });
        this.poke();
      },
      error: (e) => { this.error = e; this.poke(); },
    });
    this.decoder.configure(clip.config);
    // From the last key frame at or before the start, in decode order.
    let at = clip.decodeAt.get(clip.times[start]);
    while (at > 0 && clip.packets[at].type !== "key") --at;
    this.next_ = at;
    this.flushed = false;
  }

  poke() {
    if (this.wake) { const w = this.wake; this.wake = null; w(); }
  }

  // The next frame, or null at the end.
  async next() {
    for (;;) {
      if (this.error) throw this.error;
      if (this.queue.length) return this.queue.shift();
      if (this.flushed) return null;
      if (this.next_ < this.clip.packets.length) {
        while (this.next_ < this.clip.packets.length && this.decoder.decodeQueueSize < 8)
          this.decoder.decode(this.clip.packets[this.next_++].toEncodedVideoChunk());
        if (this.queue.length === 0) await new Promise((r) => { this.wake = r; setTimeout(r, 20); });
      } else {
        await this.decoder.flush();
        this.flushed = true;
      }
    }
  }

  close() {
    for (const q of this.queue) q.frame.close();
    this.queue = [];
    if (this.decoder.state !== "closed") this.decoder.close();
  }
}

// A decoded frame through the filter; options as the Worker takes them.
async function filterFrame(frame, index, want) {
  const w = frame.visibleRect ? frame.visibleRect.width : frame.codedWidth;
  const h = frame.visibleRect ? frame.visibleRect.height : frame.codedHeight;
  const data = new ArrayBuffer(frame.allocationSize());
  await frame.copyTo(data, { layout: packedLayout(frame.format, w, h) });
  const cs = frame.colorSpace || {};
  return ask("frame", {
    data, w, h, format: frame.format, fullRange: cs.fullRange ?? null, matrix: cs.matrix ?? null,
    number: index, count: state.clip.times.length, rotation: state.clip.rotation, ...want,
  }, [data]);
}

function packedLayout(format, w, h) {
  const bps = /P1[02]/.test(format) ? 2 : 1;
  const cw = format.startsWith("I444") ? w : (w + 1) >> 1;
  const ch = format.startsWith("I420") || format.startsWith("NV12") ? (h + 1) >> 1 : h;
  if (format.startsWith("NV12")) return [{ offset: 0, stride: w * bps }, { offset: w * h * bps, stride: 2 * cw * bps }];
  const planes = [{ offset: 0, stride: w * bps }, { offset: w * h * bps, stride: cw * bps },
                  { offset: (w * h + cw * ch) * bps, stride: cw * bps }];
  if (format.endsWith("A")) planes.push({ offset: (w * h + 2 * cw * ch) * bps, stride: w * bps });
  return planes;
}

function drawVideoFrame(canvas, frame, w, h) {
  if (canvas.width !== w || canvas.height !== h) Object.assign(canvas, { width: w, height: h });
  canvas.getContext("2d").drawImage(frame, 0, 0, w, h);
}

// The source frame and the filtered one (planar 4:2:0 from the Worker)
// side by side: the browser turns both into RGB for the screen.
function drawBoth(source, yuv, w, h) {
  // The source as the clip is to be shown: turned by its rotation.
  const canvas = $("source");
  if (canvas.width !== w || canvas.height !== h) Object.assign(canvas, { width: w, height: h });
  const ctx = canvas.getContext("2d");
  const cw = source.visibleRect.width, ch = source.visibleRect.height;
  ctx.save();
  ctx.translate(w / 2, h / 2);
  ctx.rotate((state.clip.rotation * Math.PI) / 180);
  ctx.drawImage(source, -cw / 2, -ch / 2, cw, ch);
  ctx.restore();
  const filtered = new VideoFrame(yuv, { format: "I420", codedWidth: w, codedHeight: h, timestamp: source.timestamp,
                                         colorSpace: source.colorSpace?.toJSON?.() });
  drawVideoFrame($("filtered"), filtered, w, h);
  filtered.close();
}

// What the Worker gives for drawing: planar 4:2:0 of the source's range.
const forDrawing = (frame) => ({ wantYuv: true, outFullRange: frame.colorSpace?.fullRange === true });

let drawing = Promise.resolve();
let shown = null;  // the last frame filtered: { index, pixels }

// Shows the frame wanted when its turn comes (not when it was asked for):
// a redraw asked for before a scrub shows the scrubbed frame.
async function showFrameNow() {
  const clip = state.clip;
  const index = state.wanted;
  const reader = new FrameReader(clip, index);
  try {
    const got = await reader.next();
    if (!got) return;
    const r = await filterFrame(got.frame, got.index, { ...forDrawing(got.frame), wantPixels: true });
    drawBoth(got.frame, r.yuv, r.w, r.h);
    showValues(r.values);
    got.frame.close();
    shown = { index: got.index, pixels: r.pixels, values: r.values };
    state.index = got.index;
    $("scrub").value = got.index;
    $("frame-number").textContent = `frame ${got.index} / ${clip.times.length - 1}`;
    document.body.dataset.shownFrame = String(got.index);
  } finally {
    reader.close();
  }
}

// Of the frames asked for while one is being drawn, only the last is drawn.
let asked = 0;
function showFrame(index) {
  state.wanted = index;
  const mine = ++asked;
  drawing = drawing.then(() => (mine === asked ? showFrameNow() : null)).catch((e) => showStatus(e.message));
  return drawing;
}

function redraw() {
  if (state.clip && !state.playing) showFrame(state.wanted ?? state.index);
}

// --- playing -------------------------------------------------------------------

async function play() {
  const clip = state.clip;
  state.playing = true;
  $("play").textContent = "Pause";
  await drawing;
  const from = state.index >= clip.times.length - 1 ? 0 : state.index;
  const reader = new FrameReader(clip, from);
  const began = performance.now();
  // One frame ahead: the next is decoded and filtered while this one waits
  // for its time and is drawn.
  const nextFiltered = async () => {
    const got = await reader.next();
    if (!got) return null;
    return { got, r: await filterFrame(got.frame, got.index, forDrawing(got.frame)) };
  };
  let ahead = nextFiltered();
  try {
    for (;;) {
      const cur = await ahead;
      if (!cur) break;
      if (!state.playing) {
        cur.got.frame.close();
        break;
      }
      ahead = nextFiltered();
      const { got, r } = cur;
      // At the clip's own pace, never ahead of it.
      const due = began + ((got.index - from) * 1000) / clip.fps;
      const wait = due - performance.now();
      if (wait > 0) await new Promise((res) => setTimeout(res, wait));
      drawBoth(got.frame, r.yuv, r.w, r.h);
      showValues(r.values);
      got.frame.close();
      state.index = state.wanted = got.index;
      $("scrub").value = got.index;
      $("frame-number").textContent = `frame ${got.index} / ${clip.times.length - 1}`;
    }
  } catch (e) {
    showStatus(e.message);
  } finally {
    // The frame read ahead, if any, is let go.
    const left = await ahead.catch(() => null);
    if (left) left.got.frame.close();
    reader.close();
    stopPlaying();
  }
}

function stopPlaying() {
  state.playing = false;
  $("play").textContent = "Play";
}

// --- the export ----------------------------------------------------------------

// The encoders to try, best first, for each container; the audio codecs it
// takes as they are.
const CONTAINERS = {
  mp4: { format: () => new Mp4OutputFormat({ fastStart: "in-memory" }), codec: "avc", mime: "video/mp4",
         tries: ["avc1.640033", "avc1.4d0033", "avc1.42003e", "avc1.42001f"], audio: ["aac", "mp3", "opus", "flac"] },
  webm: { format: () => new WebMOutputFormat(), codec: "vp9", mime: "video/webm",
          tries: ["vp09.00.51.08", "vp09.00.41.08", "vp09.00.10.08"], audio: ["opus", "vorbis"] },
};

async function encoderConfig(kind, w, h, fps) {
  for (const codec of CONTAINERS[kind].tries) {
    const config = { codec, width: w, height: h, framerate: fps, bitrate: Math.round(w * h * fps * 0.15),
                     latencyMode: "quality" };
    if (kind === "mp4") config.avc = { format: "avc" };
    if ((await VideoEncoder.isConfigSupported(config)).supported) return config;
  }
  throw new Error(`this browser has no ${kind === "mp4" ? "H.264" : "VP9"} encoder that takes frames of ${w}x${h}` +
                  (w % 2 || h % 2 ? " (H.264 takes only even sizes)" : ""));
}

async function exportClip(kind) {
  const clip = state.clip;
  const c = CONTAINERS[kind];
  const job = { cancelled: false };
  state.exporting = job;
  stopPlaying();
  // The settings and the clip stay as they are until the export ends, and
  // the plug-in is told it is saving (it then loads no side file).
  lockControls(true);
  $("export-start").disabled = true;
  $("export-cancel").disabled = false;
  $("download").hidden = true;
  $("export-progress").value = 0;
  $("export-status").textContent = "exporting";
  await ask("saving", { on: true });
  const w = clip.w, h = clip.h;
  let reader = null, encoder = null, output = null;
  try {
    const config = await encoderConfig(kind, w, h, clip.fps);
    output = new Output({ format: c.format(), target: new BufferTarget() });
    const videoSource = new EncodedVideoPacketSource(c.codec);
    output.addVideoTrack(videoSource, { frameRate: clip.fps });
    let audioSource = null, audioNote = "";
    if (clip.audio) {
      const codec = await clip.audio.getCodec();
      if (c.audio.includes(codec)) {
        audioSource = new EncodedAudioPacketSource(codec);
        output.addAudioTrack(audioSource);
      } else {
        audioNote = `; the audio (${codec}) is left out: ${kind} does not carry it as it is`;
      }
    }
    await output.start();
    const adds = [];
    encoder = new VideoEncoder({
      output: (chunk, meta) => adds.push(videoSource.add(EncodedPacket.fromEncodedChunk(chunk), meta)),
      error: (e) => { job.error = e; },
    });
    encoder.configure(config);
    // The audio's packets go in beside the video's, up to each frame's time.
    let audioPackets = null, audioNext = null, audioFirst = true;
    if (audioSource) {
      audioPackets = new EncodedPacketSink(clip.audio).packets();
      audioNext = (await audioPackets.next()).value || null;
    }
    const audioMeta = audioSource ? { decoderConfig: await clip.audio.getDecoderConfig() } : undefined;
    const audioUpTo = async (t) => {
      while (audioNext && audioNext.timestamp <= t) {
        adds.push(audioSource.add(audioNext, audioFirst ? audioMeta : undefined));
        audioFirst = false;
        audioNext = (await audioPackets.next()).value || null;
      }
    };
    reader = new FrameReader(clip, 0);
    const total = clip.times.length;
    const keyEvery = Math.max(1, Math.round(clip.fps * 2));
    let n = 0;
    for (;;) {
      if (job.cancelled || job.error) break;
      const got = await reader.next();
      if (!got) break;
      const r = await filterFrame(got.frame, got.index, { wantYuv: true, outFullRange: got.frame.colorSpace?.fullRange === true });
      const out = new VideoFrame(r.yuv, { format: "I420", codedWidth: w, codedHeight: h,
                                          timestamp: got.frame.timestamp, duration: got.frame.duration ?? undefined,
                                          colorSpace: got.frame.colorSpace?.toJSON?.() });
      if (state.exportHashes) state.exportHashes.push(await sha256(r.yuv));
      showValues(r.values);
      const t = got.frame.timestamp / 1e6;
      got.frame.close();
      encoder.encode(out, { keyFrame: n % keyEvery === 0 });
      out.close();
      if (audioSource) await audioUpTo(t);
      ++n;
      $("export-progress").value = n / total;
      $("export-status").textContent = `frame ${n} of ${total}`;
      while (encoder.encodeQueueSize > 4 && !job.error) await new Promise((res) => setTimeout(res, 5));
    }
    if (job.error) throw job.error;
    if (job.cancelled) {
      $("export-status").textContent = "export cancelled: nothing written";
      await output.cancel();
      return;
    }
    await encoder.flush();
    if (audioSource) await audioUpTo(Infinity);
    await Promise.all(adds);
    await output.finalize();
    const blob = new Blob([output.target.buffer], { type: c.mime });
    const a = $("download");
    if (a.href) URL.revokeObjectURL(a.href);
    a.href = URL.createObjectURL(blob);
    a.download = clip.file.name.replace(/\.[^.]*$/, "") + "-velkaro." + kind;
    a.textContent = "Download " + a.download;
    a.hidden = false;
    state.lastExport = blob;
    $("export-progress").value = 1;
    $("export-status").textContent = `${n} frames exported${audioNote}`;
  } catch (e) {
    $("export-status").textContent = "export failed: " + e.message;
    if (output && output.state !== "finalized" && output.state !== "canceled") await output.cancel().catch(() => {});
  } finally {
    if (reader) reader.close();
    if (encoder && encoder.state !== "closed") encoder.close();
    state.exporting = null;
    await ask("saving", { on: false }).catch(() => {});
    lockControls(false);
    keyedControls();
    $("export-start").disabled = false;
    $("export-cancel").disabled = true;
  }
}

function lockControls(locked) {
  for (const el of document.querySelectorAll("#settings input, #settings button, #settings-files input, " +
                                             "#settings-files button, #clip, #scrub, #play, #container"))
    el.disabled = locked;
}

// --- settings files --------------------------------------------------------------

// The members a settings file takes: the settings' flags without dashes,
// the side files, and the page's own state.
const SIDE_MEMBERS = ["mask", "seq"];
const memberNames = () => [...SETTINGS.map((s) => s.name), ...SIDE_MEMBERS, "preview"];

// Levenshtein's distance, for the member likely meant.
function editDistance(a, b) {
  let row = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; ++i) {
    const next = [i];
    for (let j = 1; j <= b.length; ++j)
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    row = next;
  }
  return row[b.length];
}

function unknownMember(path, name) {
  const text = `${path}: unknown member "${name}"`;
  let best = "", bestDistance = 3;
  for (const m of memberNames()) {
    const d = editDistance(name, m);
    if (d < bestDistance && d <= Math.floor((m.length + 1) / 2)) {
      bestDistance = d;
      best = m;
    }
  }
  if (best) return `${text}; did you mean "${best}"?`;
  return `${text} (the members are the settings' flags without dashes, mask, seq and preview)`;
}

// A settings file's text read as the command reads it: each setting's
// text (a number, a boolean as 1 or 0, or keys), the side files' names and
// the page's own state.  Errors in the command's words.
function readSettingsFile(path, text) {
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    throw new Error(`${path} is not JSON: ${e.message}`);
  }
  if (doc === null || typeof doc !== "object" || Array.isArray(doc))
    throw new Error(`${path} holds no JSON object: a settings file is {"radius": 500, ...}`);
  const out = { settings: {}, side: {}, preview: null };
  for (const [name, value] of Object.entries(doc)) {
    if (name === "preview") {
      out.preview = value;
      continue;
    }
    if (SIDE_MEMBERS.includes(name)) {
      if (typeof value !== "string" || value === "") throw new Error(`${path}: "${name}" needs a file name (a string)`);
      out.side[name] = value;
      continue;
    }
    if (!SETTINGS.some((s) => s.name === name)) throw new Error(unknownMember(path, name));
    if (typeof value === "boolean") out.settings[name] = value ? "1" : "0";
    else if (typeof value === "number") out.settings[name] = String(value);
    else if (typeof value === "string") out.settings[name] = value;
    else
      throw new Error(`${path}: "${name}" needs a number, a boolean or a string of keys, not ${JSON.stringify(value)}`);
  }
  return out;
}

// The last part of a file's name, whichever separator it was written with.
const baseName = (name) => name.split(/[\\/]/).pop();

// Loads a settings file (one of `files`, the .json one) into the page: every
// setting the file's or the plug-in's default, as `velkaro render
// --settings FILE` takes them.  The page cannot open files by name: a mask
// or sequence the file names is taken from the files chosen with it, or
// asked for.  A refused file changes nothing.
async function loadSettings(files) {
  const json = files.find((f) => /\.json$/i.test(f.name)) ?? files[0];
  const others = files.filter((f) => f !== json);
  const file = readSettingsFile(json.name, await json.text());
  const def = state.definition;
  const keyText = {}, tracks = def.tracks.map((t) => t.default), checks = def.checks.map((c) => c.default);
  if (seqBox() >= 0) checks[seqBox()] = state.checks[seqBox()];
  // Fixed values too go to the module as text, which checks them.
  for (const s of SETTINGS) if (file.settings[s.name] !== undefined) keyText[s.name] = file.settings[s.name];
  try {
    await sendSettings(keyText, tracks, checks);
  } catch (e) {
    throw new Error(`${json.name}: ${e.message}`);
  }
  // Fixed values into the controls, keys beside theirs.
  for (const s of SETTINGS) {
    const text = keyText[s.name];
    if (text !== undefined && !/[=;]/.test(text)) {
      keyText[s.name] = null;
      (s.kind === "track" ? tracks : checks)[s.index] = Number(text);
    }
  }
  state.keyText = keyText;
  state.tracks = tracks;
  state.checks = checks;
  for (const s of SETTINGS) {
    if (state.keyText[s.name] == null) setFixed(s, s.kind === "track" ? tracks[s.index] : checks[s.index]);
    $("keys-" + s.name).removeAttribute("aria-invalid");
  }
  keyedControls();
  state.settingsName = json.name;
  showStatus("");
  // The side files: the ones named, from the files chosen alongside, or
  // asked for; the ones not named let go, as the command has none.
  const missing = [];
  for (const kind of SIDE_MEMBERS) {
    const named = file.side[kind];
    const chosen = named ? others.find((f) => f.name === baseName(named)) : null;
    if (chosen) {
      await loadSide(kind, chosen);
      continue;
    }
    // None, or one not given yet: the one loaded before is let go (it
    // may be another file of the same name).
    if (kind === "mask" && state.side.mask) await press({ id: settingsHelp.sideFiles.maskClear }, null);
    if (kind === "seq") {
      state.side.seq = null;
      setSeqBox(false);
    }
    if (named) missing.push({ kind, name: baseName(named) });
  }
  sideNotice(json.name, missing);
  await sendSettings();
  await speedNote();
  const frame = file.preview && Number.isInteger(file.preview.frame) ? file.preview.frame : null;
  if (frame !== null && state.clip && frame >= 0 && frame < state.clip.times.length) showFrame(frame);
  else redraw();
}

// The sequence's check box: loading a sequence ticks it.
function seqBox() {
  return state.definition.checks.findIndex((c, i) => settingsHelp.flags["check" + i] === "seq");
}

function setSeqBox(on) {
  const i = seqBox();
  if (i < 0) return;
  state.checks[i] = on ? 1 : 0;
  const box = $("check-" + i);
  if (box) box.checked = on;
}

// A side file through the plug-in's own button, as if chosen there; a
// loaded sequence ticks its box, as `velkaro render --seq` does.
async function loadSide(kind, file) {
  const p = await press({ id: settingsHelp.sideFiles[kind] }, file);
  if (kind === "seq" && p.dialogs > 0 && p.messages.length === 0) {
    setSeqBox(true);
    await sendSettings();
    redraw();
  }
  return p;
}

// What the page could not read of a loaded file, with a chooser for each.
function sideNotice(settingsName, missing) {
  const box = $("side-notice");
  box.replaceChildren();
  box.hidden = missing.length === 0;
  for (const m of missing) {
    const line = document.createElement("div");
    const what = m.kind === "mask" ? "the mask" : "the radius sequence";
    line.append(`${settingsName} names ${what} ${m.name}, which the page cannot open by its name ` +
                "(a page reads only the files you choose): ");
    const picker = document.createElement("input");
    Object.assign(picker, { type: "file", hidden: true, id: "side-choose-" + m.kind });
    const button = document.createElement("button");
    button.textContent = `Choose ${m.name}`;
    button.id = "side-choose-" + m.kind + "-button";
    button.addEventListener("click", () => picker.click());
    picker.addEventListener("change", async () => {
      const f = picker.files[0];
      if (!f) return;
      const p = await loadSide(m.kind, f);
      if (p.messages.length === 0) {
        line.remove();
        box.hidden = box.childElementCount === 0;
      }
    });
    line.append(button, picker, " (or choose it with the settings file next time)");
    box.append(line);
  }
}

// The settings in force as the command writes them (--save-settings):
// every setting, a fixed track bar as a number, a fixed check box as a
// boolean, keys in the module's words; the side files by their names
// (saved beside the settings file, they load with it); the page's frame.
async function settingsFileText() {
  const { settings } = await ask("keys", { settings: SETTINGS });
  const doc = {};
  for (const s of settings) {
    if (!s.constant) doc[s.name] = s.text;
    else doc[s.name] = s.kind === "check" ? s.value !== 0 : s.value;
  }
  for (const kind of SIDE_MEMBERS) if (state.side[kind]) doc[kind] = state.side[kind];
  doc.preview = { frame: state.index, ...(state.clip ? { clip: state.clip.file.name } : {}) };
  return JSON.stringify(doc, null, 2) + "\n";
}

async function saveSettings() {
  const text = await settingsFileText();
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  a.download = state.settingsName ??
    (state.clip ? state.clip.file.name.replace(/\.[^.]*$/, "") + "-settings.json" : "velkaro-settings.json");
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  return text;
}

// --- wiring ----------------------------------------------------------------------

$("clip").addEventListener("change", async () => {
  const f = $("clip").files[0];
  if (!f) return;
  showStatus("");
  try {
    await openClip(f);
  } catch (e) {
    showStatus(e.message);
  }
});
// A clip dropped on the page opens as one chosen.
document.addEventListener("dragover", (e) => e.preventDefault());
document.addEventListener("drop", async (e) => {
  e.preventDefault();
  const f = e.dataTransfer.files[0];
  if (!f || state.exporting) return;
  showStatus("");
  try {
    await openClip(f);
  } catch (err) {
    showStatus(err.message);
  }
});
$("scrub").addEventListener("input", () => {
  stopPlaying();
  showFrame(Number($("scrub").value));
});
$("play").addEventListener("click", () => (state.playing ? stopPlaying() : play()));
document.addEventListener("keydown", (e) => {
  if (!state.clip || e.target.tagName === "INPUT" && e.target.type !== "range") return;
  if (state.exporting) return;
  if (e.key === " ") { e.preventDefault(); state.playing ? stopPlaying() : play(); }
  // The arrows step a frame, as in the editor.
  if ((e.key === "ArrowLeft" || e.key === "ArrowRight") && e.target.type !== "range") {
    e.preventDefault();
    stopPlaying();
    const n = Math.min(state.clip.times.length - 1, Math.max(0, (state.wanted ?? state.index) + (e.key === "ArrowLeft" ? -1 : 1)));
    showFrame(n);
  }
});
$("export-start").addEventListener("click", () => exportClip($("container").value));
$("settings-load").addEventListener("change", async () => {
  const files = [...$("settings-load").files];
  $("settings-load").value = "";
  if (!files.length) return;
  try {
    await loadSettings(files);
  } catch (e) {
    showStatus(e.message);
  } finally {
    // For the page's tests: how many loads have ended.
    document.body.dataset.settingsLoads = String(Number(document.body.dataset.settingsLoads || 0) + 1);
  }
});
$("settings-save").addEventListener("click", () => saveSettings().catch((e) => showStatus(e.message)));
$("export-cancel").addEventListener("click", () => { if (state.exporting) state.exporting.cancelled = true; });

async function sha256(bytes) {
  const d = await crypto.subtle.digest("SHA-256", bytes);
  return [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// For the page's own tests: the last frame shown in the editor's pixels,
// and a clip's frames counted by decoding it.
window.velkaroPage = {
  shown: () => shown,
  idle: () => drawing,
  lastExport: () => state.lastExport,
  // The frames the next exports hand the encoder, each by its SHA-256.
  keepExportHashes() { state.exportHashes = []; },
  exportHashes: () => state.exportHashes,
  sha256,
  settingsFileText,
  async countFrames(blob) {
    const input = new Input({ source: new BlobSource(blob), formats: ALL_FORMATS });
    const video = await input.getPrimaryVideoTrack();
    const audio = await input.getPrimaryAudioTrack();
    let frames = 0;
    const decoder = new VideoDecoder({ output: (f) => { ++frames; f.close(); }, error: (e) => { throw e; } });
    decoder.configure(await video.getDecoderConfig());
    for await (const p of new EncodedPacketSink(video).packets()) decoder.decode(p.toEncodedVideoChunk());
    await decoder.flush();
    let audioPackets = 0;
    if (audio) for await (const p of new EncodedPacketSink(audio).packets()) { void p; ++audioPackets; }
    return { frames, codec: await video.getCodec(), audioCodec: audio ? await audio.getCodec() : null, audioPackets };
  },
};

ask("init").then(({ definition }) => {
  state.definition = definition;
  buildPanel(definition);
  if (noWebCodecs()) showStatus(noWebCodecs());
  document.body.dataset.ready = "1";
}).catch((e) => showStatus("the filter did not start: " + e.message));
