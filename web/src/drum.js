// The helicorder ("drum"): one row per rowSeconds of the timeline, newest at the bottom, in four
// alternating colours. Each row is drawn about its own mean; the scale is either one fixed
// number of counts for half a row's height or chosen from the data. A trace larger than its
// row is cut at the row's edges and never drawn over its neighbours.

import { fitCanvas, pad2 } from "./canvas.js";

export const ROW_COLOURS = ["#1b1b1b", "#c0392b", "#1f5fbf", "#1e8449"];

const LEFT = 52;
const RIGHT = 10;
const TOP = 22;

export function utcHourMinute(ms) {
  const d = new Date(ms);
  return `${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}`;
}

export class Drum {
  constructor(canvas, timeline) {
    this.canvas = canvas;
    this.timeline = timeline;
    this.scale = { mode: "auto", halfRange: 2000 };
    this.events = [];
    this.rows = [];
    this.columns = 0;
    this.halfRange = 1;
    this.drawCount = 0;
  }

  layout() {
    const { dpr, cssWidth, cssHeight } = fitCanvas(this.canvas, 200, 200);
    this.dpr = dpr;
    this.cssWidth = cssWidth;
    this.cssHeight = cssHeight;
    this.plotLeft = LEFT;
    this.plotWidth = cssWidth - LEFT - RIGHT;
    this.rowHeight = (cssHeight - TOP) / this.timeline.rows;
    const columns = Math.max(1, Math.round(this.plotWidth * dpr));
    if (columns !== this.columns) {
      this.columns = columns;
      this.rows = [];
    }
  }

  // Recomputes the column extremes and means of every row from `fromIndex` on.
  summarize(fromIndex = 0) {
    const tl = this.timeline;
    const firstRow = this.rows.length < tl.rows ? 0 : Math.max(0, Math.floor(fromIndex / tl.rowSamples));
    for (let r = firstRow; r < tl.rows; r++) {
      const a = r * tl.rowSamples;
      const data = tl.filtered.subarray(a, a + tl.rowSamples);
      const min = new Float32Array(this.columns).fill(NaN);
      const max = new Float32Array(this.columns).fill(NaN);
      let n = 0;
      let sum = 0;
      const perColumn = data.length / this.columns;
      for (let c = 0; c < this.columns; c++) {
        const i0 = Math.floor(c * perColumn);
        const i1 = Math.max(i0 + 1, Math.floor((c + 1) * perColumn));
        let lo = Infinity;
        let hi = -Infinity;
        for (let i = i0; i < i1; i++) {
          const v = data[i];
          if (v !== v) continue;
          if (v < lo) lo = v;
          if (v > hi) hi = v;
          n++;
          sum += v;
        }
        if (lo <= hi) {
          min[c] = lo;
          max[c] = hi;
        }
      }
      const mean = n > 0 ? sum / n : NaN;
      let deviation = 0;
      if (n > 0) {
        for (let c = 0; c < this.columns; c++) {
          if (min[c] !== min[c]) continue;
          deviation = Math.max(deviation, mean - min[c], max[c] - mean);
        }
      }
      this.rows[r] = { start: tl.rowStart(r), count: n, mean, deviation, min, max };
    }
  }

  // Counts for half a row's height: the fixed value, or the median row's largest excursion
  // (so that a quiet day fills its rows and an event's rows clip instead of squashing the rest).
  chooseHalfRange() {
    if (this.scale.mode === "fixed" && this.scale.halfRange > 0) return this.scale.halfRange;
    const d = this.rows
      .filter((r) => r && r.count > 0 && r.deviation > 0)
      .map((r) => r.deviation)
      .sort((x, y) => x - y);
    if (d.length === 0) return 1;
    return d[Math.floor(d.length / 2)] * 1.05;
  }

  draw(fromIndex = 0) {
    this.layout();
    this.summarize(fromIndex);
    this.halfRange = this.chooseHalfRange();
    const ctx = this.canvas.getContext("2d");
    const tl = this.timeline;
    ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
    ctx.clearRect(0, 0, this.cssWidth, this.cssHeight);
    ctx.fillStyle = "#fffdf7";
    ctx.fillRect(this.plotLeft, TOP, this.plotWidth, this.cssHeight - TOP);

    // minute ticks along the top
    ctx.fillStyle = "#555";
    ctx.font = "11px sans-serif";
    ctx.textAlign = "center";
    const rowMinutes = tl.rowSeconds / 60;
    const step = rowMinutes <= 15 ? 1 : 5;
    for (let m = 0; m <= rowMinutes; m += step) {
      const x = this.plotLeft + (m / rowMinutes) * this.plotWidth;
      ctx.fillRect(x, TOP - 4, 1, 4);
      if (m % (step * 5) === 0 || m === rowMinutes) ctx.fillText(`+${m} min`, x, TOP - 7);
    }

    ctx.textAlign = "right";
    ctx.textBaseline = "middle";
    for (let r = 0; r < tl.rows; r++) {
      const row = this.rows[r];
      const top = TOP + r * this.rowHeight;
      const colour = ROW_COLOURS[r % ROW_COLOURS.length];
      // hours are labelled on the rows that start them
      if (row.start % 3600000 === 0) {
        ctx.fillStyle = colour;
        ctx.fillText(utcHourMinute(row.start), this.plotLeft - 6, top + this.rowHeight / 2);
      }
      if (!row || row.count === 0) continue;
      this.drawRow(ctx, row, top, colour);
    }
    this.drawEvents(ctx);
    ctx.fillStyle = "#555";
    ctx.textAlign = "left";
    ctx.textBaseline = "alphabetic";
    ctx.fillText("UTC", 4, TOP - 7);
    this.drawCount++;
  }

  drawRow(ctx, row, top, colour) {
    const k = this.rowHeight / 2 / this.halfRange;
    const centre = top + this.rowHeight / 2;
    ctx.save();
    ctx.beginPath();
    ctx.rect(this.plotLeft, top, this.plotWidth, this.rowHeight);
    ctx.clip();
    ctx.fillStyle = colour;
    const colWidth = this.plotWidth / this.columns;
    let prevLo = NaN;
    let prevHi = NaN;
    for (let c = 0; c < this.columns; c++) {
      if (row.min[c] !== row.min[c]) {
        prevLo = prevHi = NaN;
        continue;
      }
      let yTop = centre - (row.max[c] - row.mean) * k;
      let yBottom = centre - (row.min[c] - row.mean) * k;
      // join with the previous column so that steep slopes stay one line
      if (prevLo === prevLo) {
        yTop = Math.min(yTop, prevHi);
        yBottom = Math.max(yBottom, prevLo);
      }
      const y0 = centre - (row.max[c] - row.mean) * k;
      const y1 = centre - (row.min[c] - row.mean) * k;
      prevHi = y0;
      prevLo = y1;
      ctx.fillRect(this.plotLeft + c * colWidth, yTop, Math.max(colWidth, 1 / this.dpr), Math.max(yBottom - yTop, 1 / this.dpr));
    }
    ctx.restore();
  }

  // Events: a band over their duration and a mark at their start.
  drawEvents(ctx) {
    const tl = this.timeline;
    const rowMs = tl.rowSeconds * 1000;
    const spanEnd = tl.origin + tl.rows * rowMs;
    for (const ev of this.events) {
      const start = Math.max(ev.startMs, tl.origin);
      const end = Math.min(Number.isFinite(ev.endMs) ? ev.endMs : ev.startMs, spanEnd);
      if (end < tl.origin || start >= spanEnd) continue;
      for (let t = start; t <= end; ) {
        const r = Math.floor((t - tl.origin) / rowMs);
        const rowEnd = tl.origin + (r + 1) * rowMs;
        const x0 = this.xOfTime(t);
        const x1 = this.xOfTime(Math.min(end, rowEnd));
        ctx.fillStyle = "rgba(255, 140, 0, 0.25)";
        ctx.fillRect(x0, TOP + r * this.rowHeight, Math.max(2, x1 - x0), this.rowHeight);
        t = rowEnd;
      }
      if (ev.startMs >= tl.origin) {
        const r = Math.floor((ev.startMs - tl.origin) / rowMs);
        const x = this.xOfTime(ev.startMs);
        const y = TOP + r * this.rowHeight;
        ctx.fillStyle = "#ff8c00";
        ctx.beginPath();
        ctx.moveTo(x - 5, y);
        ctx.lineTo(x + 5, y);
        ctx.lineTo(x, y + 6);
        ctx.closePath();
        ctx.fill();
      }
    }
  }

  xOfTime(ms) {
    const tl = this.timeline;
    const rowMs = tl.rowSeconds * 1000;
    const within = (((ms - tl.origin) % rowMs) + rowMs) % rowMs;
    return this.plotLeft + (within / rowMs) * this.plotWidth;
  }

  // The row under a point of the canvas (CSS pixels), or -1.
  rowAt(x, y) {
    if (x < this.plotLeft || x > this.plotLeft + this.plotWidth || y < TOP) return -1;
    const r = Math.floor((y - TOP) / this.rowHeight);
    return r >= 0 && r < this.timeline.rows ? r : -1;
  }

  // The centre of a row in CSS pixels of the canvas.
  rowCentre(r) {
    return { x: this.plotLeft + this.plotWidth / 2, y: TOP + (r + 0.5) * this.rowHeight };
  }
}
