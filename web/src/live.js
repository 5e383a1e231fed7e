// The live trace: the last few minutes of the filtered stream from the store's ring, scrolling
// with the clock, its vertical scale fitted to what is on screen, with an amplitude axis in the
// unit shown, the trigger's on and off marks, and the filter and unit named in its title.
// Dragging across it (mouse, pen or finger) selects a window to zoom into; Enter zooms into
// what it shows.

import { fitCanvas } from "./canvas.js";
import { amountAxis, formatAmount, niceTicks, timeTicks } from "./axes.js";
import { EVENT_COLOUR, fitText } from "./drum.js";
import { clock } from "./timefmt.js";

const RIGHT = 10;
const TOP = 20;
const BOTTOM = 22;

export class LiveTrace {
  constructor(canvas, onSelect) {
    this.canvas = canvas;
    this.store = null;
    this.minutes = 2;
    this.colour = "#1f4fa8";
    this.unit = { name: "counts", factor: 1 };
    this.title = "";
    this.events = [];
    this.onSelect = onSelect;
    this.last = null; // what the last draw showed: {start, end, first, samples, min, max}
    this.drag = null;
    this.drawCount = 0;
    canvas.addEventListener("pointerdown", (e) => this.pointerDown(e));
    canvas.addEventListener("pointermove", (e) => this.pointerMove(e));
    canvas.addEventListener("pointerup", (e) => this.pointerUp(e));
    canvas.addEventListener("pointercancel", () => {
      this.drag = null;
      this.draw();
    });
    canvas.addEventListener("keydown", (e) => {
      if ((e.key === "Enter" || e.key === " ") && this.last) {
        e.preventDefault();
        this.onSelect(this.last.start, this.last.end);
      }
    });
  }

  layout() {
    const { dpr, cssWidth, cssHeight } = fitCanvas(this.canvas, 200, 100);
    this.dpr = dpr;
    this.cssWidth = cssWidth;
    this.cssHeight = cssHeight;
    this.left = cssWidth < 520 ? 50 : 62;
    this.plotWidth = cssWidth - this.left - RIGHT;
    this.plotHeight = cssHeight - TOP - BOTTOM;
  }

  // The right edge follows the clock, or the newest sample when that is ahead of it.
  draw(nowMs = Date.now()) {
    if (!this.store) return;
    this.layout();
    const st = this.store;
    const end = Math.max(nowMs, st.lastSampleTime ?? 0);
    const start = end - this.minutes * 60000;
    const win = st.view(start, end);
    const f = this.unit.factor;
    let lo = Infinity;
    let hi = -Infinity;
    for (const v of win.samples) {
      if (v !== v) continue;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    const empty = !(lo <= hi);
    if (empty) {
      lo = -1 / f;
      hi = 1 / f;
    } else if (lo === hi) {
      lo -= 1 / f;
      hi += 1 / f;
    }
    const margin = (hi - lo) * 0.06;
    lo -= margin;
    hi += margin;
    this.last = { start, end, first: win.start, samples: win.samples, min: lo, max: hi, empty };

    const ctx = this.canvas.getContext("2d");
    ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, this.cssWidth, this.cssHeight);
    ctx.fillStyle = "#fffdf7";
    ctx.fillRect(this.left, TOP, this.plotWidth, this.plotHeight);
    ctx.strokeStyle = "#767676";
    ctx.strokeRect(this.left + 0.5, TOP + 0.5, this.plotWidth, this.plotHeight);

    ctx.fillStyle = "#222";
    ctx.font = "bold 12px system-ui, sans-serif";
    ctx.textAlign = "left";
    ctx.textBaseline = "alphabetic";
    ctx.fillText(fitText(ctx, `Live, last ${this.minutes} min · ${this.title}`, this.cssWidth - 8), 4, 14);

    // time ticks with room for their labels
    ctx.font = "11px system-ui, sans-serif";
    ctx.fillStyle = "#444";
    ctx.textAlign = "center";
    for (const tick of timeTicks(start, end, this.plotWidth, 64, clock.zone)) {
      const x = this.xOf(tick.t);
      ctx.fillRect(x, TOP + this.plotHeight, 1, 4);
      ctx.fillText(tick.label, Math.min(Math.max(x, this.left + 20), this.cssWidth - 24), TOP + this.plotHeight + 15);
    }
    // amplitude ticks in the unit shown
    const { step, ticks } = niceTicks(lo * f, hi * f, Math.max(3, Math.floor(this.plotHeight / 26)));
    const axis = amountAxis(ticks, step, this.unit.name);
    ctx.textAlign = "right";
    ctx.textBaseline = "middle";
    ticks.forEach((v, i) => {
      const y = this.yOf(v / f);
      ctx.fillRect(this.left - 4, y, 4, 1);
      ctx.fillText(axis.labels[i], this.left - 6, y);
    });
    ctx.save();
    ctx.translate(10, TOP + this.plotHeight / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.textAlign = "center";
    ctx.fillText(axis.unitText, 0, 0);
    ctx.restore();

    ctx.save();
    ctx.beginPath();
    ctx.rect(this.left, TOP, this.plotWidth, this.plotHeight);
    ctx.clip();
    this.drawMarks(ctx, start, end);
    ctx.fillStyle = this.colour;
    const columns = Math.max(1, Math.round(this.plotWidth * this.dpr));
    const msPerColumn = (end - start) / columns;
    const colWidth = this.plotWidth / columns;
    const rate = st.rate;
    const samples = win.samples;
    let prevTop = NaN;
    let prevBottom = NaN;
    for (let c = 0; c < columns; c++) {
      const i0 = Math.floor(((start + c * msPerColumn - win.start) * rate) / 1000);
      const i1 = Math.max(i0 + 1, Math.floor(((start + (c + 1) * msPerColumn - win.start) * rate) / 1000));
      let a = Infinity;
      let b = -Infinity;
      for (let i = Math.max(0, i0); i < Math.min(i1, samples.length); i++) {
        const v = samples[i];
        if (v !== v) continue;
        if (v < a) a = v;
        if (v > b) b = v;
      }
      if (!(a <= b)) {
        prevTop = prevBottom = NaN;
        continue;
      }
      const yTop = this.yOf(b);
      const yBottom = this.yOf(a);
      const top = prevTop === prevTop ? Math.min(yTop, prevBottom) : yTop;
      const bottom = prevBottom === prevBottom ? Math.max(yBottom, prevTop) : yBottom;
      ctx.fillRect(this.left + c * colWidth, top, Math.max(colWidth, 1 / this.dpr), Math.max(bottom - top, 1 / this.dpr));
      prevTop = yTop;
      prevBottom = yBottom;
    }
    ctx.restore();

    if (this.drag && this.drag.x1 !== undefined) {
      const x0 = Math.min(this.drag.x0, this.drag.x1);
      const x1 = Math.max(this.drag.x0, this.drag.x1);
      ctx.fillStyle = "rgba(230, 120, 20, 0.25)";
      ctx.fillRect(x0, TOP, x1 - x0, this.plotHeight);
    }
    this.drawCount++;
  }

  // The trigger's events: a solid line labelled "on" at their start, a dashed one "off" at
  // their end.
  drawMarks(ctx, start, end) {
    ctx.font = "bold 11px system-ui, sans-serif";
    ctx.textAlign = "left";
    ctx.textBaseline = "top";
    this.marksDrawn = [];
    for (const ev of this.events) {
      for (const [t, text, dash] of [[ev.startMs, "on", []], [ev.endMs, "off", [4, 3]]]) {
        if (!Number.isFinite(t) || t < start || t > end) continue;
        const x = Math.round(this.xOf(t)) + 0.5;
        ctx.strokeStyle = EVENT_COLOUR;
        ctx.fillStyle = EVENT_COLOUR;
        ctx.setLineDash(dash);
        ctx.lineWidth = 1.5;
        ctx.beginPath();
        ctx.moveTo(x, TOP);
        ctx.lineTo(x, TOP + this.plotHeight);
        ctx.stroke();
        ctx.fillText(text, x + 3, TOP + 2);
        this.marksDrawn.push({ t, text, x });
      }
    }
    ctx.setLineDash([]);
    ctx.lineWidth = 1;
  }

  xOf(t) {
    return this.left + ((t - this.last.start) / (this.last.end - this.last.start)) * this.plotWidth;
  }

  yOf(v) {
    return TOP + ((this.last.max - v) / (this.last.max - this.last.min)) * this.plotHeight;
  }

  timeAt(x) {
    const f = Math.min(1, Math.max(0, (x - this.left) / this.plotWidth));
    return this.last.start + f * (this.last.end - this.last.start);
  }

  localX(e) {
    return e.clientX - this.canvas.getBoundingClientRect().left;
  }

  pointerDown(e) {
    if (!this.last || (e.pointerType === "mouse" && e.button !== 0)) return;
    const x = this.localX(e);
    if (x < this.left || x > this.left + this.plotWidth) return;
    // The selection is kept in times so that it stays on its samples while the trace scrolls.
    this.drag = { x0: x, t0: this.timeAt(x), id: e.pointerId };
    this.canvas.setPointerCapture?.(e.pointerId);
    e.preventDefault();
  }

  pointerMove(e) {
    if (!this.drag || e.pointerId !== this.drag.id) return;
    this.drag.x1 = this.localX(e);
    this.drag.t1 = this.timeAt(this.drag.x1);
    this.draw();
  }

  pointerUp(e) {
    if (!this.drag || e.pointerId !== this.drag.id) return;
    const x1 = this.localX(e);
    const t1 = this.timeAt(x1);
    const { x0, t0 } = this.drag;
    this.drag = null;
    this.draw();
    if (Math.abs(x1 - x0) >= 4) this.onSelect(Math.min(t0, t1), Math.max(t0, t1));
  }

  // Points in CSS pixels of the canvas for a time, for scripted drags.
  pointOf(t) {
    return { x: this.xOf(t), y: TOP + this.plotHeight / 2 };
  }

  // The peak-to-peak amplitude of the last 10 s shown, in the unit shown, for the text
  // alternative.
  recentAmplitude() {
    const l = this.last;
    if (!l || l.samples.length === 0) return null;
    const n = Math.min(l.samples.length, Math.round(10 * this.store.rate));
    let lo = Infinity;
    let hi = -Infinity;
    for (let i = l.samples.length - n; i < l.samples.length; i++) {
      const v = l.samples[i];
      if (v !== v) continue;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    return lo <= hi ? formatAmount((hi - lo) * this.unit.factor, this.unit.name) : null;
  }
}
