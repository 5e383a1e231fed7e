// The helicorder ("drum"): `rows` rows of `rowMs` each ending with the row that holds the
// newest time, newest at the bottom, in four alternating colours, drawn from the store's bins.
// Each row is drawn about its own mean; the scale is one fixed amount for half a row's height
// or chosen from the data: twice the median of the pixel columns' ranges over every row, a
// noise level that the few columns of an event do not move. A trace larger than its row is
// cut at the row's edges and never drawn over its neighbours. The labels, the title (stream,
// filter, unit, scale) and the minute ticks are drawn inside the canvas, so that its picture
// says what it shows.

import { fitCanvas } from "./canvas.js";
import { formatAmount } from "./axes.js";
import { clock, dayMonth, hm, sameDay, zoneShort } from "./timefmt.js";

export const ROW_COLOURS = ["#1b1b1b", "#b03020", "#1f5fbf", "#17703c"];
export const EVENT_COLOUR = "#b8450b";
const EVENT_BAND = "rgba(230, 120, 20, 0.16)";
const TOP = 38;
const RIGHT = 8;
const BOTTOM = 4;

export class Drum {
  constructor(canvas) {
    this.canvas = canvas;
    this.store = null;
    this.view = { endMs: 0, rowMs: 1800000, rows: 24 };
    this.scale = { mode: "auto", halfRange: 2000 }; // halfRange in the unit shown
    this.unit = { name: "counts", factor: 1 };
    this.title = "";
    this.events = [];
    this.rows = [];
    this.halfRange = 1; // counts for half a row's height, as last drawn
    this.noise = NaN; // the automatic scale's noise level, counts
    this.selected = -1; // the row chosen from the keyboard
    this.labels = []; // the label drawn on each row: {date, time}
    this.drawCount = 0;
    this.columns = 0;
  }

  get startMs() {
    return this.view.endMs - this.view.rows * this.view.rowMs;
  }

  rowStart(r) {
    return this.startMs + r * this.view.rowMs;
  }

  layout() {
    const { dpr, cssWidth, cssHeight } = fitCanvas(this.canvas, 200, 160);
    this.dpr = dpr;
    this.cssWidth = cssWidth;
    this.cssHeight = cssHeight;
    this.plotLeft = cssWidth < 520 ? 46 : 60;
    this.plotWidth = cssWidth - this.plotLeft - RIGHT;
    this.rowHeight = (cssHeight - TOP - BOTTOM) / this.view.rows;
    const columns = Math.max(1, Math.round(this.plotWidth * dpr));
    if (columns !== this.columns) {
      this.columns = columns;
      this.rows = [];
    }
  }

  // Column summaries of the rows from `fromMs` on (all when not given).
  summarize(fromMs = -Infinity) {
    const { rows, rowMs } = this.view;
    const first = this.rows.length === rows ? Math.max(0, Math.floor((fromMs - this.startMs) / rowMs)) : 0;
    for (let r = first; r < rows; r++) {
      const start = this.rowStart(r);
      const out = this.rows[r] && this.rows[r].start === start ? this.rows[r] : { start };
      this.store.bins.summarize(start, start + rowMs, this.columns, out);
      this.rows[r] = out;
    }
    return first;
  }

  // Twice the median range of the columns that hold data, in counts.
  robustHalfRange() {
    let n = 0;
    for (const row of this.rows) if (row && row.count > 0) n += row.colMin.length;
    const ranges = new Float32Array(n);
    let k = 0;
    for (const row of this.rows) {
      if (!row || row.count === 0) continue;
      for (let c = 0; c < row.colMin.length; c++) {
        const lo = row.colMin[c];
        if (lo === lo) ranges[k++] = row.colMax[c] - lo;
      }
    }
    if (k === 0) return NaN;
    const used = ranges.subarray(0, k).sort();
    return used[Math.floor(k / 2)];
  }

  chooseHalfRange() {
    this.noise = this.robustHalfRange();
    if (this.scale.mode === "fixed") return this.scale.halfRange / this.unit.factor;
    return this.noise > 0 ? this.noise : 1;
  }

  // Draws the rows from `fromMs` on, or everything. A change of the automatic scale by more
  // than a tenth redraws everything.
  draw(fromMs) {
    if (!this.store) return;
    const sizeBefore = `${this.canvas.width}x${this.canvas.height}`;
    this.layout();
    const full = fromMs === undefined || !(fromMs < Infinity) || `${this.canvas.width}x${this.canvas.height}` !== sizeBefore || this.rows.length !== this.view.rows;
    const first = this.summarize(full ? -Infinity : fromMs);
    const half = this.chooseHalfRange();
    const rescaled = Math.abs(half - this.halfRange) > 0.1 * this.halfRange;
    this.halfRange = rescaled || full ? half : this.halfRange;
    const ctx = this.canvas.getContext("2d");
    ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
    const from = full || rescaled ? 0 : first;
    if (from === 0) this.drawFrame(ctx);
    for (let r = from; r < this.view.rows; r++) this.drawRow(ctx, r);
    this.drawCount++;
  }

  drawFrame(ctx) {
    const { rowMs } = this.view;
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, this.cssWidth, this.cssHeight);
    ctx.fillStyle = "#222";
    ctx.font = "bold 12px system-ui, sans-serif";
    ctx.textAlign = "left";
    ctx.textBaseline = "alphabetic";
    const scaleText =
      this.scale.mode === "fixed"
        ? `±${formatAmount(this.scale.halfRange, this.unit.name)} a row`
        : `±${formatAmount(this.halfRange * this.unit.factor, this.unit.name)} a row (automatic)`;
    const title = `${this.title} · ${scaleText}`;
    ctx.fillText(fitText(ctx, title, this.cssWidth - 8), 4, 13);
    // minute ticks along the top
    ctx.font = "11px system-ui, sans-serif";
    ctx.fillStyle = "#444";
    const rowMinutes = rowMs / 60000;
    const labelEvery = rowMinutes <= 15 ? 5 : rowMinutes <= 30 ? (this.plotWidth < 360 ? 10 : 5) : this.plotWidth < 360 ? 20 : 10;
    const tickEvery = rowMinutes <= 30 ? 1 : 5;
    for (let m = 0; m <= rowMinutes; m += tickEvery) {
      const x = this.plotLeft + (m / rowMinutes) * this.plotWidth;
      ctx.fillRect(x, TOP - 5, 1, m % labelEvery === 0 ? 5 : 3);
      if (m % labelEvery !== 0) continue;
      const last = m + labelEvery > rowMinutes;
      ctx.textAlign = m === 0 ? "left" : last ? "right" : "center";
      ctx.fillText(last ? `+${m} min` : `+${m}`, m === 0 ? x : last ? Math.min(x, this.cssWidth - 2) : x, TOP - 8);
    }
    ctx.textAlign = "left";
    ctx.fillText(zoneShort(clock.zone, this.view.endMs), 2, TOP - 8);
  }

  drawRow(ctx, r) {
    const row = this.rows[r];
    const top = TOP + r * this.rowHeight;
    const colour = ROW_COLOURS[r % ROW_COLOURS.length];
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, top, this.plotLeft, this.rowHeight);
    ctx.fillStyle = r % 2 === 0 ? "#fffdf7" : "#faf7ee";
    ctx.fillRect(this.plotLeft, top, this.plotWidth, this.rowHeight);
    this.drawLabel(ctx, r, top, colour);
    this.drawEvents(ctx, r, top, false);
    if (row && row.count > 0) this.drawTrace(ctx, row, top, colour);
    this.drawEvents(ctx, r, top, true);
    if (r === this.selected) {
      ctx.strokeStyle = "#1b1b1b";
      ctx.lineWidth = 2;
      ctx.strokeRect(this.plotLeft + 1, top + 1, this.plotWidth - 2, this.rowHeight - 2);
      ctx.lineWidth = 1;
    }
  }

  // The row's start on the left; the date above it on the first row and where the day changes.
  drawLabel(ctx, r, top, colour) {
    const start = this.rowStart(r);
    const withDate = r === 0 || !sameDay(start, this.rowStart(r - 1), clock.zone);
    const mid = top + this.rowHeight / 2;
    ctx.textAlign = "right";
    ctx.textBaseline = "middle";
    const x = this.plotLeft - 5;
    this.labels[r] = { date: withDate ? dayMonth(start, clock.zone) : null, time: hm(start, clock.zone) };
    if (withDate) {
      // the date above the time, both smaller when the row is short
      const size = this.rowHeight >= 22 ? 10 : 9;
      const gap = Math.min(6, this.rowHeight / 4);
      ctx.font = `bold ${size}px system-ui, sans-serif`;
      ctx.fillStyle = "#222";
      ctx.fillText(dayMonth(start, clock.zone), x, mid - gap);
      ctx.font = `${size}px system-ui, sans-serif`;
      ctx.fillStyle = colour;
      ctx.fillText(hm(start, clock.zone), x, mid + gap);
      return;
    }
    ctx.font = `${this.rowHeight >= 14 ? 11 : 9}px system-ui, sans-serif`;
    ctx.fillStyle = colour;
    ctx.fillText(hm(start, clock.zone), x, mid);
  }

  drawTrace(ctx, row, top, colour) {
    const k = this.rowHeight / 2 / this.halfRange;
    const centre = top + this.rowHeight / 2;
    ctx.save();
    ctx.beginPath();
    ctx.rect(this.plotLeft, top, this.plotWidth, this.rowHeight);
    ctx.clip();
    ctx.fillStyle = colour;
    const colWidth = this.plotWidth / this.columns;
    const px = 1 / this.dpr;
    let prevTop = NaN;
    let prevBottom = NaN;
    const { colMin, colMax, mean } = row;
    for (let c = 0; c < this.columns; c++) {
      const lo = colMin[c];
      if (lo !== lo) {
        prevTop = prevBottom = NaN;
        continue;
      }
      const y0 = centre - (colMax[c] - mean) * k;
      const y1 = centre - (lo - mean) * k;
      // joined to the previous column, so that steep slopes stay one line
      const yTop = prevTop === prevTop ? Math.min(y0, prevBottom) : y0;
      const yBottom = prevBottom === prevBottom ? Math.max(y1, prevTop) : y1;
      ctx.fillRect(this.plotLeft + c * colWidth, yTop, Math.max(colWidth, px), Math.max(yBottom - yTop, px));
      prevTop = y0;
      prevBottom = y1;
    }
    ctx.restore();
  }

  // Events over row r: a band over their span (under the trace), a mark hanging from the row's
  // top at their start (over it).
  drawEvents(ctx, r, top, marks) {
    const rs = this.rowStart(r);
    const re = rs + this.view.rowMs;
    for (const ev of this.events) {
      const end = Number.isFinite(ev.endMs) ? ev.endMs : ev.startMs;
      if (end < rs || ev.startMs >= re) continue;
      const x0 = this.xOfTime(Math.max(ev.startMs, rs), r);
      const x1 = this.xOfTime(Math.min(end, re), r);
      if (!marks) {
        ctx.fillStyle = EVENT_BAND;
        ctx.fillRect(x0, top, Math.max(2, x1 - x0), this.rowHeight);
      } else if (ev.startMs >= rs) {
        ctx.fillStyle = EVENT_COLOUR;
        ctx.beginPath();
        ctx.moveTo(x0 - 5, top);
        ctx.lineTo(x0 + 5, top);
        ctx.lineTo(x0, top + Math.min(8, this.rowHeight * 0.6));
        ctx.closePath();
        ctx.fill();
      }
    }
  }

  // x of a time on its row (or on row r when given), in CSS pixels of the canvas.
  xOfTime(ms, r = this.rowOf(ms)) {
    return this.plotLeft + ((ms - this.rowStart(r)) / this.view.rowMs) * this.plotWidth;
  }

  rowOf(ms) {
    return Math.floor((ms - this.startMs) / this.view.rowMs);
  }

  // The row under a point of the canvas (CSS pixels), or -1.
  rowAt(x, y) {
    if (x < this.plotLeft || x > this.plotLeft + this.plotWidth || y < TOP) return -1;
    const r = Math.floor((y - TOP) / this.rowHeight);
    return r >= 0 && r < this.view.rows ? r : -1;
  }

  timeAt(x, r) {
    return this.rowStart(r) + Math.min(1, Math.max(0, (x - this.plotLeft) / this.plotWidth)) * this.view.rowMs;
  }

  rowTop(r) {
    return TOP + r * this.rowHeight;
  }
}

// `text` cut with an ellipsis to fit `width` pixels in the context's font.
export function fitText(ctx, text, width) {
  if (ctx.measureText(text).width <= width) return text;
  let s = text;
  while (s.length > 1 && ctx.measureText(`${s}…`).width > width) s = s.slice(0, -1);
  return `${s}…`;
}
