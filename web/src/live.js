// The live trace: the last few minutes of the filtered stream, scrolling with the clock, its
// vertical scale fitted to what is on screen. Dragging across it selects a window to zoom into.

import { fitCanvas, pad2 } from "./canvas.js";

const LEFT = 60;
const RIGHT = 10;
const TOP = 8;
const BOTTOM = 22;

function hms(ms) {
  const d = new Date(ms);
  return `${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}:${pad2(d.getUTCSeconds())}`;
}

export class LiveTrace {
  constructor(canvas, timeline, onSelect) {
    this.canvas = canvas;
    this.timeline = timeline;
    this.minutes = 2;
    this.colour = "#1f5fbf";
    this.onSelect = onSelect;
    this.last = null; // what the last draw showed: {start, end, first, samples, min, max}
    this.drag = null;
    this.drawCount = 0;
    canvas.addEventListener("mousedown", (e) => this.pointerDown(e));
    window.addEventListener("mousemove", (e) => this.pointerMove(e));
    window.addEventListener("mouseup", (e) => this.pointerUp(e));
  }

  layout() {
    const { dpr, cssWidth, cssHeight } = fitCanvas(this.canvas, 200, 100);
    this.dpr = dpr;
    this.cssWidth = cssWidth;
    this.cssHeight = cssHeight;
    this.plotWidth = cssWidth - LEFT - RIGHT;
    this.plotHeight = cssHeight - TOP - BOTTOM;
  }

  // The right edge follows the clock, or the newest sample when that is ahead of it.
  draw(nowMs = Date.now()) {
    this.layout();
    const tl = this.timeline;
    const end = Math.max(nowMs, tl.lastSampleTime ?? 0);
    const start = end - this.minutes * 60000;
    const win = tl.window(start, end, true);
    let lo = Infinity;
    let hi = -Infinity;
    for (const v of win.samples) {
      if (v !== v) continue;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    if (!(lo <= hi)) {
      lo = -1;
      hi = 1;
    } else if (lo === hi) {
      lo -= 1;
      hi += 1;
    }
    const margin = (hi - lo) * 0.05;
    lo -= margin;
    hi += margin;
    this.last = { start, end, first: win.start, samples: win.samples, min: lo, max: hi };

    const ctx = this.canvas.getContext("2d");
    ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
    ctx.clearRect(0, 0, this.cssWidth, this.cssHeight);
    ctx.fillStyle = "#fffdf7";
    ctx.fillRect(LEFT, TOP, this.plotWidth, this.plotHeight);
    ctx.strokeStyle = "#999";
    ctx.strokeRect(LEFT + 0.5, TOP + 0.5, this.plotWidth, this.plotHeight);

    // time ticks every 30 s (every minute past 5 minutes)
    ctx.fillStyle = "#555";
    ctx.font = "11px sans-serif";
    ctx.textAlign = "center";
    const tick = this.minutes > 5 ? 60000 : 30000;
    for (let t = Math.ceil(start / tick) * tick; t <= end; t += tick) {
      const x = this.xOf(t);
      ctx.fillRect(x, TOP + this.plotHeight, 1, 4);
      ctx.fillText(hms(t), x, TOP + this.plotHeight + 15);
    }
    ctx.textAlign = "right";
    ctx.textBaseline = "middle";
    for (const v of [hi - margin, (hi + lo) / 2, lo + margin]) {
      ctx.fillText(String(Math.round(v)), LEFT - 5, this.yOf(v));
    }

    ctx.save();
    ctx.beginPath();
    ctx.rect(LEFT, TOP, this.plotWidth, this.plotHeight);
    ctx.clip();
    ctx.fillStyle = this.colour;
    const columns = Math.max(1, Math.round(this.plotWidth * this.dpr));
    const msPerColumn = (end - start) / columns;
    const colWidth = this.plotWidth / columns;
    let prevTop = NaN;
    let prevBottom = NaN;
    for (let c = 0; c < columns; c++) {
      const i0 = Math.floor(((start + c * msPerColumn - win.start) * tl.rate) / 1000);
      const i1 = Math.max(i0 + 1, Math.floor(((start + (c + 1) * msPerColumn - win.start) * tl.rate) / 1000));
      let a = Infinity;
      let b = -Infinity;
      for (let i = Math.max(0, i0); i < Math.min(i1, win.samples.length); i++) {
        const v = win.samples[i];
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
      ctx.fillRect(LEFT + c * colWidth, top, Math.max(colWidth, 1 / this.dpr), Math.max(bottom - top, 1 / this.dpr));
      prevTop = yTop;
      prevBottom = yBottom;
    }
    ctx.restore();

    if (this.drag && this.drag.x1 !== undefined) {
      const x0 = Math.min(this.drag.x0, this.drag.x1);
      const x1 = Math.max(this.drag.x0, this.drag.x1);
      ctx.fillStyle = "rgba(255, 140, 0, 0.25)";
      ctx.fillRect(x0, TOP, x1 - x0, this.plotHeight);
    }
    this.drawCount++;
  }

  xOf(t) {
    return LEFT + ((t - this.last.start) / (this.last.end - this.last.start)) * this.plotWidth;
  }

  yOf(v) {
    return TOP + ((this.last.max - v) / (this.last.max - this.last.min)) * this.plotHeight;
  }

  timeAt(x) {
    const f = Math.min(1, Math.max(0, (x - LEFT) / this.plotWidth));
    return this.last.start + f * (this.last.end - this.last.start);
  }

  localX(e) {
    return e.clientX - this.canvas.getBoundingClientRect().left;
  }

  pointerDown(e) {
    if (!this.last || e.button !== 0) return;
    const x = this.localX(e);
    if (x < LEFT || x > LEFT + this.plotWidth) return;
    // The selection is kept in times so that it stays on its samples while the trace scrolls.
    this.drag = { x0: x, t0: this.timeAt(x) };
    e.preventDefault();
  }

  pointerMove(e) {
    if (!this.drag) return;
    this.drag.x1 = this.localX(e);
    this.drag.t1 = this.timeAt(this.drag.x1);
    this.draw();
  }

  pointerUp(e) {
    if (!this.drag) return;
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
}
