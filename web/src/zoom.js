// The zoom panel: a window of the filtered stream (from the store's ring when it holds it,
// otherwise fetched from dataselect with a minute before it for the filter to settle) as an
// interactive trace, the amplitude spectrum and the spectrogram of what the trace shows, its
// peak-to-peak and RMS read-outs in the unit shown, and downloads of the window.
import { fft } from "seisplotjs";
import { formatAmount } from "./axes.js";
import { FilterRun, RATE_TOLERANCE, stats } from "./store.js";
import { TracePlot, drawSpectrogram, drawSpectrum } from "./plots.js";
import { clock, dateTime, isoNoZone, zoneShort } from "./timefmt.js";

export const MAX_ZOOM_MS = 2 * 3600 * 1000;
const PREROLL_MS = 60000;
const MAX_SPECTRUM_SAMPLES = 1 << 21;

// The amplitude spectrum of a window, scaled so that a sine of amplitude A shows as A at its
// frequency. Missing samples count as the window's mean (so they add nothing once the mean is
// removed); the mean is removed before the transform.
export function amplitudeSpectrum(samples, rate) {
  const s = stats(samples);
  const n = Math.min(samples.length, MAX_SPECTRUM_SAMPLES);
  const data = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const v = samples[i];
    data[i] = Number.isNaN(v) ? 0 : v - s.mean;
  }
  const result = fft.FFTResult.createFromPackedFreq(fft.calcDFT(data), data.length, rate);
  const amps = result.amplitudes();
  const k = n > 0 ? 2 / n : 0;
  for (let i = 0; i < amps.length; i++) amps[i] *= k;
  const freqs = result.frequencies();
  let peak = 1;
  for (let i = 2; i < amps.length; i++) if (amps[i] > amps[peak]) peak = i;
  return { amps, freqs, peakFrequency: amps.length > 1 ? freqs[peak] : NaN };
}

// Short-time spectra: about `columns` Hann-windowed columns in dB of the amplitude in the unit
// (factor: the unit per count).
export function spectrogram(samples, rate, columns = 300, factor = 1) {
  const n = samples.length;
  // windows of about a sixteenth of the window, so that frequency resolution grows with it
  let size = 128;
  while (size < 4096 && size * 2 <= n / 16) size *= 2;
  if (n < size) return null;
  const hop = Math.max(1, Math.floor((n - size) / Math.max(1, columns - 1)));
  const out = [];
  const hann = new Float32Array(size);
  let wsum = 0;
  for (let i = 0; i < size; i++) {
    hann[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (size - 1));
    wsum += hann[i];
  }
  const k = (2 / wsum) * factor;
  const buf = new Float32Array(size);
  for (let a = 0; a + size <= n; a += hop) {
    const seg = samples.subarray(a, a + size);
    const s = stats(seg);
    // a column mostly without samples (a gap, or time still to come) is left empty
    if (s.count < size / 2) {
      out.push(new Float32Array(size / 2 + 1).fill(NaN));
      continue;
    }
    const mean = s.mean;
    for (let i = 0; i < size; i++) buf[i] = Number.isNaN(seg[i]) ? 0 : (seg[i] - mean) * hann[i];
    const r = fft.FFTResult.createFromPackedFreq(fft.calcDFT(buf), size, rate).amplitudes();
    const col = new Float32Array(r.length);
    for (let i = 0; i < r.length; i++) col[i] = 20 * Math.log10(r[i] * k + 1e-30);
    out.push(col);
  }
  return { size, hop, rate, columns: out };
}

export function dataselectUrl(codes, startMs, endMs) {
  const q = new URLSearchParams({ net: codes.net, sta: codes.sta });
  q.set("loc", codes.loc || "--");
  q.set("cha", codes.cha);
  q.set("starttime", isoNoZone(startMs));
  q.set("endtime", isoNoZone(endMs));
  return `fdsnws/dataselect/1/query?${q.toString()}`;
}

// Samples from records onto the grid of [startMs, endMs) at `rate`, NaN where none came.
export function gridOf(records, startMs, endMs, rate) {
  const first = Math.round((startMs * rate) / 1000);
  const n = Math.max(0, Math.round((endMs * rate) / 1000) - first);
  const out = new Float32Array(n).fill(NaN);
  for (const r of records) {
    if (Math.abs(r.rate - rate) > RATE_TOLERANCE * rate) continue;
    const at = Math.round((r.startMs * rate) / 1000) - first;
    for (let i = Math.max(0, -at); i < r.samples.length && at + i < n; i++) out[at + i] = r.samples[i];
  }
  return { start: (first * 1000) / rate, samples: out };
}

// Filters a grid in place, a fresh filter for each stretch without gaps.
export function filterGrid(samples, makeFilter, rate) {
  if (!makeFilter) return samples;
  const run = new FilterRun(makeFilter, rate);
  let i = 0;
  while (i < samples.length) {
    if (Number.isNaN(samples[i])) {
      i++;
      continue;
    }
    let j = i;
    while (j < samples.length && !Number.isNaN(samples[j])) j++;
    run.restart();
    run.apply(samples.subarray(i, j));
    i = j;
  }
  return samples;
}

export class ZoomPanel {
  // env: {codes, rate, store(), makeFilter(), filterText(), unit(), fetchRecords(a, b)}
  constructor(panel, env) {
    this.panel = panel;
    this.env = env;
    this.q = (sel) => panel.querySelector(sel);
    this.trace = new TracePlot(this.q("#zoom-trace"), () => this.viewChanged());
    this.state = null;
    this.events = [];
    this.timer = null;
    this.loading = 0;
    this.q("#zoom-reset").addEventListener("click", () => this.trace.reset());
    this.q("#sg-scale").addEventListener("change", () => this.drawSpectra());
    this.q("#sg-fmax").addEventListener("change", () => this.drawSpectra());
    this.q("#zoom-csv").addEventListener("click", (e) => this.downloadCsv(e));
  }

  // Opens the panel on [startMs, endMs); resolves once it is drawn.
  async open(startMs, endMs, reason = "") {
    const env = this.env;
    if (endMs - startMs > MAX_ZOOM_MS) endMs = startMs + MAX_ZOOM_MS;
    const ticket = ++this.loading;
    this.panel.hidden = false;
    this.q("#zoom-title").textContent = `Zoom: ${dateTime(startMs, clock.zone)} – ${dateTime(endMs, clock.zone)} ${zoneShort()}${reason ? ` (${reason})` : ""}`;
    this.q("#zoom-readout").textContent = "Loading the window…";
    let data = env.store()?.window(startMs, endMs, true) ?? null;
    let source = "the page's recent samples";
    if (!data || stats(data.samples).count === 0) {
      const pre = env.makeFilter() ? PREROLL_MS : 0;
      let records = [];
      try {
        records = await env.fetchRecords(startMs - pre, endMs);
      } catch (e) {
        if (ticket !== this.loading) return null;
        this.q("#zoom-readout").textContent = `The window could not be loaded: ${e.message}`;
        return null;
      }
      if (ticket !== this.loading) return null;
      const grid = gridOf(records, startMs - pre, endMs, env.rate);
      filterGrid(grid.samples, env.makeFilter(), env.rate);
      const cut = Math.round((pre * env.rate) / 1000);
      data = { start: grid.start + (cut * 1000) / env.rate, samples: grid.samples.slice(cut) };
      source = "dataselect";
    }
    this.state = { start: startMs, end: endMs, source, reason, data };
    this.trace.unit = env.unit();
    this.trace.events = this.events;
    this.trace.title = `${codesText(env.codes)} · ${env.filterText()} · ${env.unit().name}`;
    this.trace.setData({ start: data.start, rate: env.rate, samples: data.samples }, startMs, endMs);
    this.viewChanged(true);
    return this.result();
  }

  close() {
    this.panel.hidden = true;
    this.state = null;
    this.loading++;
  }

  setEvents(list) {
    this.events = list;
    this.trace.events = list;
    if (this.state) this.trace.draw();
  }

  // Read-outs at once; the spectra once the view has stopped moving.
  viewChanged(now = false) {
    if (!this.state) return;
    const v = this.trace.view;
    const vis = this.trace.visible();
    const s = stats(vis.samples);
    const unit = this.env.unit();
    Object.assign(this.state, { view: { ...v }, stats: s });
    const href = dataselectUrl(this.env.codes, v.start, v.end);
    const link = this.q("#zoom-download");
    link.href = href;
    link.setAttribute("download", `${codesText(this.env.codes)}.${isoNoZone(v.start).replace(/[-:]/g, "").slice(0, 15)}.mseed`);
    this.q("#zoom-csv").hidden = unit.name !== "m/s";
    this.q("#zoom-readout").textContent =
      `shown: ${dateTime(v.start, clock.zone)} + ${((v.end - v.start) / 1000).toFixed(1)} s · ` +
      `peak-to-peak ${formatAmount(s.peakToPeak * unit.factor, unit.name)} · RMS ${formatAmount(s.rms * unit.factor, unit.name)} (mean removed) · ` +
      `${s.count} samples · ${this.env.filterText()}`;
    clearTimeout(this.timer);
    if (now) this.drawSpectra();
    else this.timer = setTimeout(() => this.drawSpectra(), 200);
  }

  drawSpectra() {
    if (!this.state) return;
    const vis = this.trace.visible();
    const unit = this.env.unit();
    const rate = this.env.rate;
    const filterText = this.env.filterText();
    const s = stats(vis.samples);
    const spectrum = s.count > 16 ? amplitudeSpectrum(vis.samples, rate) : null;
    this.state.peakFrequency = spectrum ? spectrum.peakFrequency : NaN;
    this.state.spectrumPlot = drawSpectrum(this.q("#zoom-spectrum"), spectrum, {
      unit,
      titleText: `Amplitude spectrum · ${filterText} · ${unit.name}`,
    });
    const sgCanvas = this.q("#zoom-spectrogram");
    const columns = Math.min(400, Math.max(60, Math.round(sgCanvas.clientWidth / 2)));
    const sg = s.count > 0 ? spectrogram(vis.samples, rate, columns, unit.factor) : null;
    if (sg) sg.start = vis.start;
    const fmaxText = this.q("#sg-fmax").value.trim();
    const fmax = fmaxText === "" ? rate / 2 : Number(fmaxText);
    const scale = this.q("#sg-scale").value;
    const bad = !(fmax > 0);
    this.q("#sg-message").textContent = bad ? "The highest frequency must be a number above 0 Hz." : "";
    this.state.spectrogramPlot = drawSpectrogram(sgCanvas, sg, {
      scale,
      fmax: bad ? rate / 2 : Math.min(fmax, rate / 2),
      unit,
      titleText: `Spectrogram · ${filterText}`,
    });
    const shown = this.trace.view;
    this.q("#zoom-trace").setAttribute(
      "aria-label",
      `Zoomed trace of ${codesText(this.env.codes)} from ${dateTime(shown.start, clock.zone)} to ${dateTime(shown.end, clock.zone)} ${zoneShort()}, ` +
        `peak-to-peak ${formatAmount(s.peakToPeak * unit.factor, unit.name)}. Plus and minus zoom, the arrow keys pan, 0 resets.`,
    );
    this.q("#zoom-spectrum").setAttribute(
      "aria-label",
      spectrum ? `Amplitude spectrum of the shown window, peak at ${spectrum.peakFrequency.toPrecision(4)} Hz` : "Amplitude spectrum: no samples",
    );
    this.q("#zoom-spectrogram").setAttribute(
      "aria-label",
      sg ? `Spectrogram of the shown window, ${scale} frequency axis up to ${this.state.spectrogramPlot.fmax} Hz` : "Spectrogram: too few samples",
    );
  }

  // The window's samples in m/s as CSV text, made when asked for.
  downloadCsv(e) {
    const unit = this.env.unit();
    if (!this.state || unit.name !== "m/s") return;
    const vis = this.trace.visible();
    const rate = this.env.rate;
    const lines = ["time,velocity_m_per_s"];
    for (let i = 0; i < vis.samples.length; i++) {
      const v = vis.samples[i];
      if (Number.isNaN(v)) continue;
      lines.push(`${new Date(vis.start + (i * 1000) / rate).toISOString()},${(v * unit.factor).toExponential(6)}`);
    }
    const url = URL.createObjectURL(new Blob([lines.join("\n") + "\n"], { type: "text/csv" }));
    const a = e.currentTarget;
    a.href = url;
    a.setAttribute("download", `${codesText(this.env.codes)}.${isoNoZone(vis.start).replace(/[-:]/g, "").slice(0, 15)}.velocity.csv`);
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // What scripts and tests read: the window, the view and the read-outs.
  result() {
    const st = this.state;
    if (!st) return null;
    const s = st.stats ?? stats(new Float32Array(0));
    return {
      start: st.start,
      end: st.end,
      view: st.view,
      source: st.source,
      count: s.count,
      peakToPeak: s.peakToPeak,
      rms: s.rms,
      mean: s.mean,
      peakFrequency: st.peakFrequency ?? NaN,
      filter: this.env.filterText(),
      unit: this.env.unit().name,
      marks: this.trace.marksDrawn ?? [],
      downloadUrl: this.q("#zoom-download").getAttribute("href"),
      spectrum: st.spectrumPlot ?? null,
      spectrogram: st.spectrogramPlot ?? null,
    };
  }
}

export function codesText(codes) {
  return `${codes.net}.${codes.sta}.${codes.loc}.${codes.cha}`;
}
