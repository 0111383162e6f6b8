// The plug-in's module from JavaScript: its definition (texts decoded from
// code page 932), settings, button presses with their files and messages,
// and frames in the editor's pixels or as YUV planes.  A plain script, for
// the page's Worker (importScripts, after velkaro.js) and node (require).
"use strict";

(function (root) {
  const sjis = new TextDecoder("shift_jis");

  // 0 BT.601, 1 BT.709, 2 BT.2020: the host's numbers of the matrices.
  const MATRIX = { bt601: 0, bt709: 1, bt2020: 2 };

  class VelkaroHost {
    // factory: velkaro.js's createVelkaro.
    static async create(factory) {
      const m = await factory();
      if (!m._vk_open()) throw new Error("the plug-in gave no definition");
      return new VelkaroHost(m);
    }

    constructor(m) {
      this.m = m;
      this.w = 0;
      this.h = 0;
      this.framePtr = 0;
      this.scratch = { ptr: 0, size: 0 };
      this.fileCount = 0;
    }

    bytes(ptr) {
      const a = this.m.HEAPU8;
      let e = ptr;
      while (a[e] !== 0) ++e;
      return a.slice(ptr, e);
    }

    text(ptr) {
      return sjis.decode(this.bytes(ptr));
    }

    definition() {
      const m = this.m;
      const tracks = [], checks = [], buttons = [];
      for (let i = 0; i < m._vk_track_count(); ++i)
        tracks.push({ name: this.text(m._vk_track_name(i)), min: m._vk_track_min(i), max: m._vk_track_max(i),
                      default: m._vk_track_default(i) });
      for (let i = 0; i < m._vk_check_count(); ++i)
        checks.push({ name: this.text(m._vk_check_name(i)), default: m._vk_check_default(i) });
      for (let i = 0; i < m._vk_button_count(); ++i)
        buttons.push({ id: m._vk_button_id(i), caption: this.text(m._vk_button_caption(i)) });
      return { name: this.text(m._vk_filter_name()), tracks, checks, buttons,
               maxWidth: m._vk_max_width(), maxHeight: m._vk_max_height() };
    }

    setTrack(i, v) { this.m._vk_set_track(i, v | 0); }
    setCheck(i, on) { this.m._vk_set_check(i, on ? 1 : 0); }
    track(i) { return this.m._vk_track(i); }
    check(i) { return this.m._vk_check(i) !== 0; }
    setMatrix(name) { this.m._vk_set_matrix(MATRIX[name] ?? 0); }

    // Keys (control/keys.h, compiled into the module): settings given as
    // { kind: "track" | "check", index, name, text }, each text keys
    // ("0=100;40=500") or a bare number, read at the source's frame rate
    // (rate: { num, den }) against the plug-in's ranges.  All or none:
    // the first refusal throws, its text the library's, and nothing changes.
    setKeys(settings, rate = { num: 0, den: 1 }) {
      const m = this.m;
      m._vk_keys_begin();
      for (const s of settings) {
        const ok = this.withString(s.name, (n) => this.withString(String(s.text), (t) =>
          m._vk_keys_set(s.kind === "check" ? 1 : 0, s.index, n, t, rate.num | 0, rate.den | 0)));
        if (!ok) throw new Error(m.UTF8ToString(m._vk_keys_error()));
      }
      m._vk_keys_commit();
    }
    // Every track bar's value and check box's (0 or 1) as they stand.
    values() {
      const m = this.m, tracks = [], checks = [];
      for (let i = 0; i < m._vk_track_count(); ++i) tracks.push(m._vk_track(i));
      for (let i = 0; i < m._vk_check_count(); ++i) checks.push(m._vk_check(i));
      return { tracks, checks };
    }
    clearKeys() { this.m._vk_keys_clear(); }
    // Every setting with keys set to its value at the source's frame.
    putKeys(sourceFrame) { this.m._vk_keys_put(sourceFrame | 0); }
    // A setting's keys in force: { given, constant, text } (text in frame
    // numbers, a bare number when constant, as the command writes them).
    keysOf(kind, index) {
      const k = kind === "check" ? 1 : 0, m = this.m;
      return { given: m._vk_keys_given(k, index) !== 0, constant: m._vk_keys_constant(k, index) !== 0,
               text: m.UTF8ToString(m._vk_keys_text(k, index)) };
    }

    // A frame's colour from a VideoFrame's colorSpace matrix and fullRange
    // (null where the browser says nothing), as every host decides it.
    decideColour(matrix, fullRange) {
      const m = { bt470bg: 1, smpte170m: 1, bt709: 2, "bt2020-ncl": 3 }[matrix] ?? (matrix ? 4 : 0);
      const r = fullRange === true ? 2 : fullRange === false ? 1 : 0;
      const bits = this.m._vk_decide_colour(m, r);
      return { matrix: ["bt601", "bt709", "bt2020"][bits & 3], fullRange: (bits & 4) !== 0,
               cositedX: (bits & 8) !== 0, cositedY: (bits & 16) !== 0 };
    }

    withString(s, fn) {
      if (s === null || s === undefined) return fn(0);
      const n = this.m.lengthBytesUTF8(s) + 1;
      const p = this.m._malloc(n);
      try {
        this.m.stringToUTF8(s, p, n);
        return fn(p);
      } finally {
        this.m._free(p);
      }
    }

    // The clip being edited, by name ("" : none).
    openSource(name) { this.withString(name, (p) => this.m._vk_open_source(p)); }

    // While saving, as in the editor, the plug-in loads no side file.
    setSaving(on) { this.m._vk_set_saving(on ? 1 : 0); }

    // A user's file into the module's file system, for a dialog's answer:
    // its path, short and of plain characters, whatever the file's name.
    writeFile(name, data) {
      const dot = name.lastIndexOf(".");
      const ext = dot > 0 ? name.slice(dot).replace(/[^A-Za-z0-9.]/g, "").slice(0, 8) : "";
      const stem = (dot > 0 ? name.slice(0, dot) : name).replace(/[^A-Za-z0-9_-]/g, "_").slice(0, 40) || "file";
      const path = "/files/" + ++this.fileCount + "/" + stem + ext;
      const FS = this.m.FS;
      try { FS.mkdir("/files"); } catch (e) { /* there already */ }
      FS.mkdir("/files/" + this.fileCount);
      FS.writeFile(path, data);
      return path;
    }

    // Presses a button: its file dialog answered with `path` (null: the
    // dialog cancelled).  redraw: the plug-in asks for the frame again.
    press(id, path) {
      const m = this.m;
      const result = this.withString(path, (p) => m._vk_press(id, p));
      const messages = [];
      for (let i = 0; i < m._vk_message_count(); ++i)
        messages.push({ text: this.text(m._vk_message_text(i)), caption: this.text(m._vk_message_caption(i)) });
      return { redraw: result !== 0, dialogs: m._vk_dialog_count(), fileTypes: this.text(m._vk_dialog_filter()),
               messages };
    }

    // The frame of w x h editor pixels: y, cb, cr a pixel (Int16Array, a
    // view that a growing memory replaces: take it again after each call).
    frame(w, h) {
      if (w !== this.w || h !== this.h || !this.framePtr) {
        this.framePtr = this.m._vk_frame(w, h);
        if (!this.framePtr) throw new Error("no memory for a frame of " + w + "x" + h);
        this.w = w;
        this.h = h;
      }
      return new Int16Array(this.m.HEAPU8.buffer, this.framePtr, w * h * 3);
    }

    process(frameNumber, frameCount = 0) { return this.m._vk_process(frameNumber | 0, frameCount | 0) !== 0; }

    scratchBytes(size) {
      if (this.scratch.size < size) {
        if (this.scratch.ptr) this.m._free(this.scratch.ptr);
        this.scratch = { ptr: this.m._malloc(size), size };
        if (!this.scratch.ptr) throw new Error("no memory for " + size + " bytes");
      }
      return this.scratch.ptr;
    }

    // The planes' sizes of a layout: { depth, halfW, halfH, fullRange,
    // cositedX, cositedY } for a w x h picture, each plane packed.
    static planeSizes(w, h, l) {
      const bps = l.depth > 8 ? 2 : 1;
      const cw = l.halfW ? (w + 1) >> 1 : w, ch = l.halfH ? (h + 1) >> 1 : h;
      return { bps, cw, ch, y: w * h * bps, c: cw * ch * bps };
    }

    // Planar YUV bytes (Y, U, V one after the other, each packed) into the
    // frame.
    yuvIn(data, w, h, l) {
      this.frame(w, h);
      const s = VelkaroHost.planeSizes(w, h, l);
      const p = this.scratchBytes(s.y + 2 * s.c);
      this.m.HEAPU8.set(data.subarray(0, s.y + 2 * s.c), p);
      this.m._vk_yuv_to_frame(p, p + s.y, p + s.y + s.c, w * s.bps, s.cw * s.bps, s.cw * s.bps, l.depth,
                              l.halfW ? 1 : 0, l.halfH ? 1 : 0, l.fullRange ? 1 : 0, l.cositedX ? 1 : 0,
                              l.cositedY ? 1 : 0);
    }

    // Turns the frame upright by the clip's clockwise rotation (0, 90, 180
    // or 270 degrees); its size after.
    turn(clockwise) {
      const r = ((clockwise % 360) + 360) % 360;
      const c = [1, 0, -1, 0][r / 90], s = [0, 1, 0, -1][r / 90];
      if (c === undefined) throw new Error("a rotation of " + clockwise + " degrees is not a quarter turn");
      if (!this.m._vk_turn(c, s, -s, c)) throw new Error("the frame could not be turned");
      if (r === 90 || r === 270) [this.w, this.h] = [this.h, this.w];
      return { w: this.w, h: this.h };
    }

    // NV12 (Y, then U and V interleaved) into the frame.
    nv12In(data, w, h, l) {
      const s = VelkaroHost.planeSizes(w, h, l);
      const p = this.scratchBytes(s.y + 4 * s.c);
      const heap = this.m.HEAPU8;
      heap.set(data.subarray(0, s.y + 2 * s.c), p);
      this.m._vk_split_chroma(p + s.y, p + s.y + 2 * s.c, p + s.y + 3 * s.c, s.cw * s.ch, s.bps);
      const planar = new Uint8Array(s.y + 2 * s.c);
      planar.set(this.m.HEAPU8.subarray(p, p + s.y), 0);
      planar.set(this.m.HEAPU8.subarray(p + s.y + 2 * s.c, p + s.y + 4 * s.c), s.y);
      this.yuvIn(planar, w, h, l);
    }

    // The frame out as planar YUV bytes of the layout (a new array).
    yuvOut(l) {
      const w = this.w, h = this.h;
      const s = VelkaroHost.planeSizes(w, h, l);
      const p = this.scratchBytes(s.y + 2 * s.c);
      this.m._vk_frame_to_yuv(p, p + s.y, p + s.y + s.c, w * s.bps, s.cw * s.bps, s.cw * s.bps, l.depth,
                              l.halfW ? 1 : 0, l.halfH ? 1 : 0, l.fullRange ? 1 : 0, l.cositedX ? 1 : 0,
                              l.cositedY ? 1 : 0);
      return this.m.HEAPU8.slice(p, p + s.y + 2 * s.c);
    }
  }

  if (typeof module !== "undefined" && module.exports) module.exports = { VelkaroHost };
  else root.VelkaroHost = VelkaroHost;
})(typeof self !== "undefined" ? self : globalThis);
