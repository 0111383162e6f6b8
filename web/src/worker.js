// The page's Worker: the plug-in's module and its host, so that the page
// never waits on a frame.  Messages in: init, settings, keys, source,
// saving, press, frame; each answered with the same id.  The settings are
// keys (a fixed value is keys of one value): each frame takes the values
// they give its source frame, and says which they were.  Frames come as the bytes of a
// VideoFrame (I420, I422, I444 at 8 to 12 bits, or NV12) and go back as
// planar 8-bit 4:2:0 (for the screen and the encoder) and, when asked, in
// the editor's pixels.
"use strict";
importScripts("velkaro.js", "velkaro-host.js");

let host = null;
const ready = VelkaroHost.create(createVelkaro).then((h) => {
  host = h;
  return h;
});

// The layout of a VideoFrame's format, in the colour decided for it.
function layoutOf(format, colour) {
  const m = /^(I420|I422|I444|NV12)(P(10|12))?(A)?$/.exec(format || "");
  if (!m) return null;
  const depth = m[3] ? Number(m[3]) : 8;
  const kind = m[1];
  return {
    nv12: kind === "NV12",
    depth,
    halfW: kind !== "I444",
    halfH: kind === "I420" || kind === "NV12",
    fullRange: colour.fullRange,
    cositedX: colour.cositedX,
    cositedY: colour.cositedY,
  };
}

// Which buttons open a file dialog, and its file types: each pressed once
// with the dialog cancelled, which changes nothing.
function probeButtons(h, def) {
  h.openSource("probe");
  for (const b of def.buttons) {
    const p = h.press(b.id, null);
    b.asksForFile = p.dialogs > 0;
    const lines = p.fileTypes.split("\n").filter((l) => l);
    b.fileTypes = [];
    for (let i = 1; i < lines.length; i += 2) b.fileTypes.push(...lines[i].split(";").map((s) => s.trim()));
  }
  h.openSource("");
}

function reply(id, body, transfer = []) {
  self.postMessage({ id, ...body }, transfer);
}

self.onmessage = async (e) => {
  const msg = e.data;
  try {
    const h = await ready;
    switch (msg.type) {
    case "init": {
      const def = h.definition();
      probeButtons(h, def);
      reply(msg.id, { definition: def });
      break;
    }
    case "settings":
      // Boxes without keys (the sequence's) as they come; then every
      // setting's keys, all or none: a refusal leaves the settings as
      // they were, and its text is the answer's error.
      msg.tracks.forEach((v, i) => h.setTrack(i, v));
      msg.checks.forEach((v, i) => h.setCheck(i, v));
      h.setKeys(msg.settings || [], msg.rate);
      reply(msg.id, {});
      break;
    case "keys": {
      // Each setting's keys as the command writes them, and its value at
      // frame 0 (a constant one's value everywhere).
      h.putKeys(0);
      const settings = msg.settings.map((s) => ({
        ...s, ...h.keysOf(s.kind, s.index), value: s.kind === "check" ? (h.check(s.index) ? 1 : 0) : h.track(s.index),
      }));
      reply(msg.id, { settings });
      break;
    }
    case "source":
      h.openSource(msg.name);
      reply(msg.id, {});
      break;
    case "saving":
      h.setSaving(msg.on);
      reply(msg.id, {});
      break;
    case "press": {
      const path = msg.file ? h.writeFile(msg.file.name, new Uint8Array(msg.file.data)) : null;
      const p = h.press(msg.button, path);
      // The message names the file as the user knows it.
      // Only where the plug-in inserted it: the last place it stands.
      for (const m of p.messages) {
        const at = path ? m.text.lastIndexOf(path) : -1;
        if (at >= 0) m.text = m.text.slice(0, at) + msg.file.name + m.text.slice(at + path.length);
      }
      reply(msg.id, { press: p });
      break;
    }
    case "frame": {
      const colour = h.decideColour(msg.matrix, msg.fullRange);
      const l = layoutOf(msg.format, colour);
      if (!l) throw new Error("frames of the format " + msg.format + " are not taken");
      const data = new Uint8Array(msg.data);
      h.setMatrix(colour.matrix);
      if (l.nv12) h.nv12In(data, msg.w, msg.h, l);
      else h.yuvIn(data, msg.w, msg.h, l);
      const out = { ...h.turn(msg.rotation || 0) };
      const transfer = [];
      // The frame's own values: the keys at its source frame.
      h.putKeys(msg.number);
      out.values = h.values();
      out.accepted = h.process(msg.number, msg.count);
      if (msg.wantPixels) {
        const f = h.frame(out.w, out.h);
        out.pixels = new Uint8Array(f.buffer.slice(f.byteOffset, f.byteOffset + f.byteLength));
        transfer.push(out.pixels.buffer);
      }
      if (msg.wantYuv) {
        const o = { ...l, depth: 8, halfW: true, halfH: true, fullRange: !!msg.outFullRange };
        out.yuv = h.yuvOut(o);
        transfer.push(out.yuv.buffer);
      }
      reply(msg.id, out, transfer);
      break;
    }
    default:
      throw new Error("no such request: " + msg.type);
    }
  } catch (err) {
    reply(msg.id, { error: String(err && err.message ? err.message : err) });
  }
};
