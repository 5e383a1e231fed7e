// The zoom's three plots, each on a canvas sized to its box: the trace (zoomed with the wheel,
// a drag or a pinch, reset with a double-click; the keyboard's + - arrows and 0 do the same),
// the amplitude spectrum on log-log axes, and the spectrogram with a frequency axis (log, or
// linear up to a chosen frequency) and a colour scale in dB.

import { fitCanvas } from "./canvas.js";
import { amountAxis, logTicks, niceTicks, timeTicks } from "./axes.js";
import { EVENT_COLOUR, fitText } from "./drum.js";
import { clock } from "./timefmt.js";

const FONT = "11px system-ui, sans-serif";
const TITLE_FONT = "bold 12px system-ui, sans-serif";

function clearPlot(ctx, w, h) {
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, w, h);
}

function title(ctx, text, width) {
  ctx.fillStyle = "#222";
  ctx.font = TITLE_FONT;
  ctx.textAlign = "left";
  ctx.textBaseline = "alphabetic";
  ctx.fillText(fitText(ctx, text, width - 8), 4, 14);
  ctx.font = FONT;
}

function verticalLabel(ctx, text, x, y) {
  ctx.save();
  ctx.translate(x, y);
  ctx.rotate(-Math.PI / 2);
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(text, 0, 0);
  ctx.restore();
}

// A window of samples with a view that the user zooms and pans; onView(view) after each change.
export class TracePlot {
  constructor(canvas, onView) {
    this.canvas = canvas;
    this.onView = onView;
    this.data = null; // {start, rate, samples}
    this.full = null; // [startMs, endMs]
    this.view = null; // {start, end}
    this.unit = { name: "counts", factor: 1 };
    this.title = "";
    this.events = [];
    this.pointers = new Map();
    this.gesture = null;
    this.drawCount = 0;
    canvas.addEventListener("wheel", (e) => this.wheel(e), { passive: false });
    canvas.addEventListener("pointerdown", (e) => this.pointerDown(e));
    canvas.addEventListener("pointermove", (e) => this.pointerMove(e));
    canvas.addEventListener("pointerup", (e) => this.pointerUp(e));
    canvas.addEventListener("pointercancel", (e) => this.pointerUp(e));
    canvas.addEventListener("dblclick", (e) => {
      e.preventDefault();
      this.reset();
    });
    canvas.addEventListener("keydown", (e) => this.key(e));
  }

  setData(data, startMs, endMs) {
    this.data = data;
    this.full = [startMs, endMs];
    this.view = { start: startMs, end: endMs };
    this.draw();
  }

  reset() {
    if (!this.full) return;
    this.setView(this.full[0], this.full[1]);
  }

  // The narrowest view: 20 samples.
  minSpan() {
    return Math.max(20, (20 * 1000) / (this.data?.rate ?? 100));
  }

  setView(start, end) {
    const [a, b] = this.full;
    let span = Math.min(b - a, Math.max(this.minSpan(), end - start));
    let s = start + (end - start - span) / 2;
    s = Math.min(Math.max(s, a), b - span);
    this.view = { start: s, end: s + span };
    this.draw();
    this.onView?.(this.view);
  }

  // Zooms by `factor` (below 1 closer) about the time under x.
  zoomAt(factor, x) {
    const t = this.timeAt(x);
    const v = this.view;
    this.setView(t - (t - v.start) * factor, t + (v.end - t) * factor);
  }

  panBy(dx) {
    const ms = (dx / this.plotWidth) * (this.view.end - this.view.start);
    this.setView(this.view.start - ms, this.view.end - ms);
  }

  localX(e) {
    return e.clientX - this.canvas.getBoundingClientRect().left;
  }

  wheel(e) {
    if (!this.view) return;
    e.preventDefault();
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1;
    this.zoomAt(Math.pow(1.0015, e.deltaY * unit), this.localX(e));
  }

  pointerDown(e) {
    if (!this.view || (e.pointerType === "mouse" && e.button !== 0)) return;
    this.canvas.setPointerCapture?.(e.pointerId);
    this.pointers.set(e.pointerId, this.localX(e));
    this.startGesture();
    e.preventDefault();
  }

  // One pointer pans; two pinch: the view is worked out from where the gesture began, so that
  // the times under the fingers stay under them.
  startGesture() {
    const xs = [...this.pointers.values()];
    this.gesture = { view: { ...this.view }, xs };
  }

  pointerMove(e) {
    if (!this.pointers.has(e.pointerId) || !this.gesture) return;
    this.pointers.set(e.pointerId, this.localX(e));
    const g = this.gesture;
    const xs = [...this.pointers.values()];
    const span = g.view.end - g.view.start;
    const msPerPx = span / this.plotWidth;
    if (xs.length >= 2 && g.xs.length >= 2) {
      const d0 = Math.abs(g.xs[1] - g.xs[0]);
      const d1 = Math.abs(xs[1] - xs[0]);
      if (d0 < 10 || d1 < 10) return;
      const m0 = (g.xs[0] + g.xs[1]) / 2;
      const m1 = (xs[0] + xs[1]) / 2;
      const tMid = g.view.start + (m0 - this.left) * msPerPx;
      const newSpan = span * (d0 / d1);
      const start = tMid - ((m1 - this.left) / this.plotWidth) * newSpan;
      this.setView(start, start + newSpan);
    } else if (xs.length === 1 && g.xs.length === 1) {
      const dx = xs[0] - g.xs[0];
      this.setView(g.view.start - dx * msPerPx, g.view.end - dx * msPerPx);
    }
  }

  pointerUp(e) {
    this.pointers.delete(e.pointerId);
    if (this.pointers.size > 0) this.startGesture();
    else this.gesture = null;
  }

  key(e) {
    if (!this.view) return;
    const mid = this.left + this.plotWidth / 2;
    const keys = {
      "+": () => this.zoomAt(0.5, mid),
      "=": () => this.zoomAt(0.5, mid),
      "-": () => this.zoomAt(2, mid),
      ArrowLeft: () => this.panBy(this.plotWidth / 4),
      ArrowRight: () => this.panBy(-this.plotWidth / 4),
      0: () => this.reset(),
      Home: () => this.reset(),
    };
    const f = keys[e.key];
    if (f) {
      e.preventDefault();
      f();
    }
  }

  timeAt(x) {
    const f = (x - this.left) / this.plotWidth;
    return this.view.start + f * (this.view.end - this.view.start);
  }

  xOf(t) {
    return this.left + ((t - this.view.start) / (this.view.end - this.view.start)) * this.plotWidth;
  }

  // The samples inside the view: {start, samples (a view)}.
  visible() {
    const d = this.data;
    if (!d) return { start: 0, samples: new Float32Array(0) };
    const a = Math.max(0, Math.ceil(((this.view.start - d.start) * d.rate) / 1000));
    const b = Math.min(d.samples.length, Math.floor(((this.view.end - d.start) * d.rate) / 1000) + 1);
    return { start: d.start + (a * 1000) / d.rate, samples: d.samples.subarray(a, Math.max(a, b)) };
  }

  draw() {
    const { dpr, cssWidth, cssHeight } = fitCanvas(this.canvas, 200, 120);
    const narrow = cssWidth < 520;
    this.left = narrow ? 50 : 64;
    const right = 10;
    const top = 20;
    const bottom = 34;
    this.plotWidth = cssWidth - this.left - right;
    const plotHeight = cssHeight - top - bottom;
    const ctx = this.canvas.getContext("2d");
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    clearPlot(ctx, cssWidth, cssHeight);
    title(ctx, this.title, cssWidth);
    if (!this.data || !this.view) return;
    const vis = this.visible();
    const f = this.unit.factor;
    let lo = Infinity;
    let hi = -Infinity;
    for (const v of vis.samples) {
      if (v !== v) continue;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    if (!(lo <= hi)) {
      lo = -1 / f;
      hi = 1 / f;
    } else if (lo === hi) {
      lo -= 1 / f;
      hi += 1 / f;
    }
    const m = (hi - lo) * 0.06;
    lo -= m;
    hi += m;
    const yOf = (v) => top + ((hi - v) / (hi - lo)) * plotHeight;
    ctx.fillStyle = "#fffdf7";
    ctx.fillRect(this.left, top, this.plotWidth, plotHeight);
    ctx.strokeStyle = "#767676";
    ctx.strokeRect(this.left + 0.5, top + 0.5, this.plotWidth, plotHeight);
    ctx.fillStyle = "#444";
    ctx.font = FONT;
    ctx.textAlign = "center";
    ctx.textBaseline = "alphabetic";
    const ticks = timeTicks(this.view.start, this.view.end, this.plotWidth, narrow ? 72 : 84, clock.zone);
    this.ticksDrawn = ticks;
    for (const tk of ticks) {
      const x = this.xOf(tk.t);
      ctx.fillRect(x, top + plotHeight, 1, 4);
      ctx.fillText(tk.label, Math.min(Math.max(x, this.left + 22), cssWidth - 26), top + plotHeight + 15);
      if (tk.date) ctx.fillText(tk.date, Math.min(Math.max(x, this.left + 22), cssWidth - 26), top + plotHeight + 28);
    }
    const yt = niceTicks(lo * f, hi * f, Math.max(2, Math.floor(plotHeight / 32)));
    const axis = amountAxis(yt.ticks, yt.step, this.unit.name);
    ctx.textAlign = "right";
    ctx.textBaseline = "middle";
    yt.ticks.forEach((v, i) => {
      const y = yOf(v / f);
      ctx.fillRect(this.left - 4, y, 4, 1);
      ctx.fillText(axis.labels[i], this.left - 6, y);
    });
    verticalLabel(ctx, axis.unitText, 9, top + plotHeight / 2);

    ctx.save();
    ctx.beginPath();
    ctx.rect(this.left, top, this.plotWidth, plotHeight);
    ctx.clip();
    // the trigger's marks
    ctx.font = "bold 11px system-ui, sans-serif";
    ctx.textAlign = "left";
    ctx.textBaseline = "top";
    this.marksDrawn = [];
    for (const ev of this.events) {
      for (const [t, text, dash] of [[ev.startMs, "on", []], [ev.endMs, "off", [4, 3]]]) {
        if (!Number.isFinite(t) || t < this.view.start || t > this.view.end) continue;
        const x = Math.round(this.xOf(t)) + 0.5;
        ctx.strokeStyle = EVENT_COLOUR;
        ctx.fillStyle = EVENT_COLOUR;
        ctx.lineWidth = 1.5;
        ctx.setLineDash(dash);
        ctx.beginPath();
        ctx.moveTo(x, top);
        ctx.lineTo(x, top + plotHeight);
        ctx.stroke();
        ctx.fillText(text, x + 3, top + 2);
        this.marksDrawn.push({ t, text });
      }
    }
    ctx.setLineDash([]);
    ctx.lineWidth = 1;
    // the trace: each column's extremes, or a line through the samples when they are few
    const d = this.data;
    const columns = Math.max(1, Math.round(this.plotWidth * dpr));
    const perColumn = vis.samples.length / columns;
    ctx.fillStyle = ctx.strokeStyle = "#1f4fa8";
    if (perColumn < 2) {
      ctx.beginPath();
      let pen = false;
      for (let i = 0; i < vis.samples.length; i++) {
        const v = vis.samples[i];
        if (v !== v) {
          pen = false;
          continue;
        }
        const x = this.xOf(vis.start + (i * 1000) / d.rate);
        if (pen) ctx.lineTo(x, yOf(v));
        else ctx.moveTo(x, yOf(v));
        pen = true;
      }
      ctx.lineWidth = 1.5;
      ctx.stroke();
      ctx.lineWidth = 1;
    } else {
      const msPerColumn = (this.view.end - this.view.start) / columns;
      const colWidth = this.plotWidth / columns;
      for (let c = 0; c < columns; c++) {
        const i0 = Math.floor(((this.view.start + c * msPerColumn - vis.start) * d.rate) / 1000);
        const i1 = Math.max(i0 + 1, Math.floor(((this.view.start + (c + 1) * msPerColumn - vis.start) * d.rate) / 1000));
        let a = Infinity;
        let b = -Infinity;
        for (let i = Math.max(0, i0); i < Math.min(i1 + 1, vis.samples.length); i++) {
          const v = vis.samples[i];
          if (v !== v) continue;
          if (v < a) a = v;
          if (v > b) b = v;
        }
        if (!(a <= b)) continue;
        const y0 = yOf(b);
        ctx.fillRect(this.left + c * colWidth, y0, Math.max(colWidth, 1 / dpr), Math.max(yOf(a) - y0, 1 / dpr));
      }
    }
    ctx.restore();
    this.drawCount++;
  }
}

// The amplitude spectrum {freqs, amps, peakFrequency} on log-log axes.
export function drawSpectrum(canvas, spectrum, { unit, titleText }) {
  const { dpr, cssWidth, cssHeight } = fitCanvas(canvas, 200, 120);
  const ctx = canvas.getContext("2d");
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  clearPlot(ctx, cssWidth, cssHeight);
  title(ctx, titleText, cssWidth);
  const left = cssWidth < 520 ? 54 : 64;
  const right = 12;
  const top = 22;
  const bottom = 36;
  const w = cssWidth - left - right;
  const h = cssHeight - top - bottom;
  const result = { drawn: false };
  if (!spectrum || spectrum.amps.length < 3) return result;
  const { freqs, amps } = spectrum;
  const f0 = freqs[1];
  const f1 = freqs[freqs.length - 1];
  let a0 = Infinity;
  let a1 = 0;
  for (let i = 1; i < amps.length; i++) {
    if (amps[i] > a1) a1 = amps[i];
    if (amps[i] > 0 && amps[i] < a0) a0 = amps[i];
  }
  const f = unit.factor;
  a1 *= f * 1.5;
  a0 = Math.max(a0 * f, a1 * 1e-6);
  const lx = (v) => left + (Math.log10(v / f0) / Math.log10(f1 / f0)) * w;
  const ly = (v) => top + (Math.log10(a1 / v) / Math.log10(a1 / a0)) * h;
  ctx.fillStyle = "#fffdf7";
  ctx.fillRect(left, top, w, h);
  ctx.strokeStyle = "#767676";
  ctx.strokeRect(left + 0.5, top + 0.5, w, h);
  ctx.fillStyle = "#444";
  ctx.textAlign = "center";
  ctx.textBaseline = "alphabetic";
  const xt = logTicks(f0, f1);
  let lastX = -Infinity;
  for (const v of xt) {
    const x = lx(v);
    ctx.fillRect(x, top + h, 1, 4);
    if (x - lastX < 34) continue;
    ctx.fillText(v >= 1 ? String(v) : v.toPrecision(1), x, top + h + 15);
    lastX = x;
  }
  ctx.fillText("frequency (Hz)", left + w / 2, top + h + 30);
  const yt = logTicks(a0, a1);
  const axis = amountAxis(yt, yt[0] ?? 1, unit.name);
  ctx.textAlign = "right";
  ctx.textBaseline = "middle";
  let lastY = Infinity;
  yt.forEach((v, i) => {
    const y = ly(v);
    ctx.fillRect(left - 4, y, 4, 1);
    if (lastY - y < 14) return;
    ctx.fillText(unit.name === "m/s" ? v.toExponential(0) : axis.labels[i], left - 6, y);
    lastY = y;
  });
  verticalLabel(ctx, `amplitude (${unit.name === "m/s" ? "m/s" : "counts"})`, 9, top + h / 2);
  // the largest amplitude of each pixel column, so that peaks survive
  ctx.save();
  ctx.beginPath();
  ctx.rect(left, top, w, h);
  ctx.clip();
  ctx.strokeStyle = "#1f4fa8";
  ctx.lineWidth = 1.25;
  ctx.beginPath();
  let col = -1;
  let best = 0;
  let started = false;
  const flush = () => {
    if (col < 0 || best <= 0) return;
    const y = ly(best * f);
    if (started) ctx.lineTo(left + col + 0.5, y);
    else ctx.moveTo(left + col + 0.5, y);
    started = true;
  };
  for (let i = 1; i < amps.length; i++) {
    const c = Math.floor(lx(freqs[i]) - left);
    if (c !== col) {
      flush();
      col = c;
      best = 0;
    }
    if (amps[i] > best) best = amps[i];
  }
  flush();
  ctx.stroke();
  ctx.restore();
  if (Number.isFinite(spectrum.peakFrequency)) {
    const x = lx(spectrum.peakFrequency);
    ctx.fillStyle = EVENT_COLOUR;
    ctx.fillRect(x - 0.5, top, 1.5, h);
    ctx.textAlign = x > left + w / 2 ? "right" : "left";
    ctx.textBaseline = "top";
    ctx.font = "bold 11px system-ui, sans-serif";
    ctx.fillText(`peak ${spectrum.peakFrequency.toPrecision(4)} Hz`, x + (x > left + w / 2 ? -4 : 4), top + 3);
  }
  Object.assign(result, { drawn: true, fmin: f0, fmax: f1, xTicks: xt, yTicks: yt, left, top, width: w, height: h });
  return result;
}

// Viridis-like colours from dark blue through green to yellow (readable in grey too).
const MAP = [
  [68, 1, 84],
  [71, 44, 122],
  [59, 81, 139],
  [44, 113, 142],
  [33, 144, 141],
  [39, 173, 129],
  [92, 200, 99],
  [170, 220, 50],
  [253, 231, 37],
];

export function colourOf(t) {
  const x = Math.min(1, Math.max(0, t)) * (MAP.length - 1);
  const i = Math.min(MAP.length - 2, Math.floor(x));
  const f = x - i;
  return MAP[i].map((c, k) => Math.round(c + (MAP[i + 1][k] - c) * f));
}

// The spectrogram {columns (dB), size, hop, rate, start} with its time axis, a frequency axis
// (scale "log" from the lowest resolved frequency, or "linear" from 0 to fmax) and a colour
// scale of the top 60 dB.
export function drawSpectrogram(canvas, sg, { scale = "log", fmax, titleText, unit }) {
  const { dpr, cssWidth, cssHeight } = fitCanvas(canvas, 200, 120);
  const ctx = canvas.getContext("2d");
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  clearPlot(ctx, cssWidth, cssHeight);
  title(ctx, titleText, cssWidth);
  const narrow = cssWidth < 520;
  const left = narrow ? 44 : 52;
  const bar = 12;
  const right = narrow ? 52 : 62;
  const top = 22;
  const bottom = 36;
  const w = cssWidth - left - right;
  const h = cssHeight - top - bottom;
  const result = { drawn: false };
  if (!sg || sg.columns.length === 0) return result;
  const nyquist = sg.rate / 2;
  const df = sg.rate / sg.size;
  const top_f = Math.min(nyquist, fmax > 0 ? fmax : nyquist);
  const low_f = scale === "log" ? df : 0;
  const fOfY = scale === "log" ? (y) => low_f * Math.pow(top_f / low_f, 1 - y / h) : (y) => top_f * (1 - y / h);
  const yOfF = scale === "log" ? (v) => h * (1 - Math.log(v / low_f) / Math.log(top_f / low_f)) : (v) => h * (1 - v / top_f);
  let hi = -Infinity;
  for (const c of sg.columns) for (let i = 1; i < c.length; i++) if (c[i] > hi) hi = c[i];
  if (!Number.isFinite(hi)) hi = 0;
  const lo = hi - 60;
  // the image at the plot's device pixels
  const iw = Math.max(1, Math.round(w * dpr));
  const ih = Math.max(1, Math.round(h * dpr));
  const img = ctx.createImageData(iw, ih);
  const rowsBin = new Int32Array(ih);
  for (let y = 0; y < ih; y++) rowsBin[y] = Math.min(sg.columns[0].length - 1, Math.max(0, Math.round(fOfY((y + 0.5) / dpr) / df)));
  const n = sg.columns.length;
  for (let x = 0; x < iw; x++) {
    const col = sg.columns[Math.min(n - 1, Math.floor((x / iw) * n))];
    const empty = Number.isNaN(col[0]);
    for (let y = 0; y < ih; y++) {
      const [r, g, b] = empty ? [236, 236, 236] : colourOf((col[rowsBin[y]] - lo) / 60);
      const p = (y * iw + x) * 4;
      img.data[p] = r;
      img.data[p + 1] = g;
      img.data[p + 2] = b;
      img.data[p + 3] = 255;
    }
  }
  ctx.putImageData(img, Math.round(left * dpr), Math.round(top * dpr));
  ctx.strokeStyle = "#767676";
  ctx.strokeRect(left + 0.5, top + 0.5, w, h);
  // frequency axis
  ctx.fillStyle = "#444";
  ctx.font = FONT;
  ctx.textAlign = "right";
  ctx.textBaseline = "middle";
  const fTicks = scale === "log" ? logTicks(low_f, top_f) : niceTicks(0, top_f, Math.max(2, Math.floor(h / 30))).ticks;
  let lastY = Infinity;
  for (const v of fTicks) {
    const y = top + yOfF(v);
    ctx.fillRect(left - 4, y, 4, 1);
    if (lastY - y < 13) continue;
    ctx.fillText(v >= 1 || v === 0 ? String(Number(v.toPrecision(3))) : v.toPrecision(1), left - 6, y);
    lastY = y;
  }
  verticalLabel(ctx, "frequency (Hz)", 9, top + h / 2);
  // time axis
  const t0 = sg.start;
  const t1 = sg.start + ((sg.hop * (n - 1) + sg.size) * 1000) / sg.rate;
  ctx.textAlign = "center";
  ctx.textBaseline = "alphabetic";
  const tTicks = timeTicks(t0, t1, w, narrow ? 72 : 84, clock.zone);
  for (const tk of tTicks) {
    const x = left + ((tk.t - t0) / (t1 - t0)) * w;
    ctx.fillRect(x, top + h, 1, 4);
    ctx.fillText(tk.label, Math.min(Math.max(x, left + 22), left + w - 10), top + h + 15);
  }
  // colour scale
  const bx = left + w + 8;
  for (let y = 0; y < h; y++) {
    const [r, g, b] = colourOf(1 - y / h);
    ctx.fillStyle = `rgb(${r},${g},${b})`;
    ctx.fillRect(bx, top + y, bar, 1.5);
  }
  ctx.strokeRect(bx + 0.5, top + 0.5, bar, h);
  ctx.fillStyle = "#444";
  ctx.textAlign = "left";
  ctx.textBaseline = "middle";
  const dbTicks = niceTicks(lo, hi, Math.max(2, Math.floor(h / 34))).ticks;
  for (const v of dbTicks) {
    const y = top + ((hi - v) / 60) * h;
    ctx.fillRect(bx + bar, y, 3, 1);
    ctx.fillText(String(Math.round(v)), bx + bar + 4, y);
  }
  ctx.textAlign = "center";
  ctx.textBaseline = "alphabetic";
  ctx.fillText(`dB re 1 ${unit.name === "m/s" ? "m/s" : "count"}`, Math.min(bx + bar / 2 + 6, cssWidth - 40), top + h + 30);
  Object.assign(result, { drawn: true, scale, fmin: low_f, fmax: top_f, fTicks, tTicks, dbRange: [lo, hi], left, top, width: w, height: h });
  return result;
}
