// The zoom panel: a window of the filtered stream as a seismogram, its amplitude spectrum and a
// spectrogram, with peak-to-peak and RMS read-outs and a link to the window's miniSEED.
import { fft, fdsnsourceid, luxon, oregondsputil, seismogram, seismogramsegment, seismograph, seismographconfig, spectraplot } from "seisplotjs";
import { stats } from "./timeline.js";

// The amplitude spectrum of a window. Missing samples count as the window's mean (so they add
// nothing once the mean is removed); the mean is removed before the transform.
export function amplitudeSpectrum(samples, rate) {
  const s = stats(samples);
  const data = new Float32Array(samples.length);
  for (let i = 0; i < samples.length; i++) {
    const v = samples[i];
    data[i] = Number.isNaN(v) ? 0 : v - s.mean;
  }
  const result = fft.FFTResult.createFromPackedFreq(fft.calcDFT(data), data.length, rate);
  const amps = result.amplitudes();
  const freqs = result.frequencies();
  let peak = 1;
  for (let i = 2; i < amps.length; i++) if (amps[i] > amps[peak]) peak = i;
  return { result, amps, freqs, peakFrequency: amps.length > 1 ? freqs[peak] : NaN };
}

// A spectrum with many points keeps, for the plot, the largest amplitude of each of `bins`
// logarithmically spaced bands, so that peaks survive.
function plotSpectrum(spectrum, bins = 600) {
  if (spectrum.amps.length <= bins * 4) return spectrum.result;
  const f0 = spectrum.freqs[1];
  const f1 = spectrum.freqs[spectrum.freqs.length - 1];
  const ratio = Math.log(f1 / f0) / bins;
  // The plot leaves out the first point and takes its frequency as the axis' lowest, so the
  // first point is the lowest band's, not the mean's at 0 Hz.
  const freq = [spectrum.freqs[1]];
  const vals = [oregondsputil.complexFromPolar(spectrum.amps[1], 0)];
  let i = 1;
  for (let b = 1; b <= bins && i < spectrum.amps.length; b++) {
    const top = f0 * Math.exp(ratio * b);
    let best = i;
    while (i < spectrum.amps.length && spectrum.freqs[i] <= top) {
      if (spectrum.amps[i] > spectrum.amps[best]) best = i;
      i++;
    }
    if (best < spectrum.amps.length) {
      freq.push(spectrum.freqs[best]);
      vals.push(oregondsputil.complexFromPolar(spectrum.amps[best], 0));
    }
    if (i === best) i++;
  }
  return new spectraplot.FreqAmp(Float32Array.from(freq), vals);
}

// Short-time spectra: columns of log amplitudes, Hann-windowed, half-overlapping.
export function spectrogram(samples, rate, columns = 300) {
  const n = samples.length;
  // windows of about a sixteenth of the window, so that frequency resolution grows with it
  let size = 128;
  while (size < 4096 && size * 2 <= n / 16) size *= 2;
  if (n < size) return null;
  const hop = Math.max(1, Math.floor((n - size) / Math.max(1, columns - 1)));
  const out = [];
  const hann = new Float32Array(size);
  for (let i = 0; i < size; i++) hann[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (size - 1));
  for (let a = 0; a + size <= n; a += hop) {
    const seg = samples.subarray(a, a + size);
    const s = stats(seg);
    const buf = new Float32Array(size);
    for (let i = 0; i < size; i++) buf[i] = Number.isNaN(seg[i]) ? 0 : (seg[i] - s.mean) * hann[i];
    const r = fft.FFTResult.createFromPackedFreq(fft.calcDFT(buf), size, rate).amplitudes();
    const col = new Float32Array(r.length);
    for (let i = 0; i < r.length; i++) col[i] = Math.log10(r[i] + 1e-6);
    out.push(col);
  }
  return { size, hop, columns: out, maxFrequency: rate / 2 };
}

function colourOf(f) {
  // dark blue through green to yellow
  const t = Math.min(1, Math.max(0, f));
  const r = Math.round(255 * Math.min(1, Math.max(0, 1.8 * t - 0.6)));
  const g = Math.round(255 * Math.min(1, Math.max(0, 1.6 * t - 0.1)));
  const b = Math.round(255 * Math.max(0, 0.55 - Math.abs(t - 0.3)) * 1.6);
  return [r, g, b];
}

function drawSpectrogram(canvas, sg) {
  const ctx = canvas.getContext("2d");
  const w = sg.columns.length;
  const h = sg.columns[0].length;
  canvas.width = w;
  canvas.height = h;
  let lo = Infinity;
  let hi = -Infinity;
  for (const col of sg.columns) for (let i = 1; i < col.length; i++) {
    if (col[i] < lo) lo = col[i];
    if (col[i] > hi) hi = col[i];
  }
  lo = Math.max(lo, hi - 4); // four decades of amplitude
  const img = ctx.createImageData(w, h);
  for (let x = 0; x < w; x++) {
    const col = sg.columns[x];
    for (let y = 0; y < h; y++) {
      const [r, g, b] = colourOf((col[h - 1 - y] - lo) / (hi - lo || 1));
      const p = (y * w + x) * 4;
      img.data[p] = r;
      img.data[p + 1] = g;
      img.data[p + 2] = b;
      img.data[p + 3] = 255;
    }
  }
  ctx.putImageData(img, 0, 0);
}

// Splits a window into segments at its gaps, for the seismogram plot.
function toSeismogram(samples, startMs, rate, codes) {
  const id = fdsnsourceid.FDSNSourceId.fromNslc(codes.net, codes.sta, codes.loc, codes.cha);
  const segments = [];
  let i = 0;
  while (i < samples.length) {
    if (Number.isNaN(samples[i])) {
      i++;
      continue;
    }
    let j = i;
    while (j < samples.length && !Number.isNaN(samples[j])) j++;
    const t = luxon.DateTime.fromMillis(startMs + (i * 1000) / rate, { zone: "utc" });
    segments.push(new seismogramsegment.SeismogramSegment(samples.slice(i, j), rate, t, id));
    i = j;
  }
  return segments.length > 0 ? new seismogram.Seismogram(segments) : null;
}

function isoNoZone(ms) {
  return new Date(ms).toISOString().replace("Z", "");
}

export function dataselectUrl(codes, startMs, endMs) {
  const q = new URLSearchParams({ net: codes.net, sta: codes.sta });
  if (codes.loc) q.set("loc", codes.loc);
  q.set("cha", codes.cha);
  q.set("starttime", isoNoZone(startMs));
  q.set("endtime", isoNoZone(endMs));
  return `fdsnws/dataselect/1/query?${q.toString()}`;
}

// Fills the panel for the window [startMs, endMs) and returns its read-outs.
export function showZoom(panel, timeline, codes, startMs, endMs, filterText) {
  const win = timeline.window(startMs, endMs, true);
  const s = stats(win.samples);
  const rate = timeline.rate;
  const result = {
    start: startMs,
    end: endMs,
    count: s.count,
    peakToPeak: s.peakToPeak,
    rms: s.rms,
    mean: s.mean,
    peakFrequency: NaN,
    filter: filterText,
    downloadUrl: dataselectUrl(codes, startMs, endMs),
  };
  panel.hidden = false;
  panel.querySelector("#zoom-title").textContent =
    `${codes.net}.${codes.sta}.${codes.loc}.${codes.cha}  ${isoNoZone(startMs)} – ${isoNoZone(endMs)} UTC (${filterText})`;
  const link = panel.querySelector("#zoom-download");
  link.href = result.downloadUrl;
  const name = `${codes.net}.${codes.sta}.${codes.loc}.${codes.cha}.${isoNoZone(startMs).replace(/[-:]/g, "").slice(0, 15)}.mseed`;
  link.setAttribute("download", name);

  const seisHolder = panel.querySelector("#zoom-seismogram");
  const specHolder = panel.querySelector("#zoom-spectrum");
  const sgCanvas = panel.querySelector("#zoom-spectrogram");
  seisHolder.replaceChildren();
  specHolder.replaceChildren();
  const seis = s.count > 0 ? toSeismogram(win.samples, win.start, rate, codes) : null;
  if (seis) {
    const config = new seismographconfig.SeismographConfig();
    config.title = "";
    config.ySublabel = "counts";
    config.ySublabelIsUnits = false;
    config.xLabel = "UTC";
    config.fixedTimeScale = luxon.Interval.fromDateTimes(
      luxon.DateTime.fromMillis(startMs, { zone: "utc" }),
      luxon.DateTime.fromMillis(endMs, { zone: "utc" }),
    );
    const sdd = seismogram.SeismogramDisplayData.fromSeismogram(seis);
    seisHolder.appendChild(new seismograph.Seismograph([sdd], config));

    const spectrum = amplitudeSpectrum(win.samples, rate);
    result.peakFrequency = spectrum.peakFrequency;
    const specConfig = new seismographconfig.SeismographConfig();
    specConfig.title = "";
    specConfig.xLabel = "Hz";
    specConfig.ySublabel = "amplitude";
    specConfig.ySublabelIsUnits = false;
    const plot = new spectraplot.SpectraPlot([plotSpectrum(spectrum)], specConfig);
    plot.setAttribute("logfreq", "true");
    specHolder.appendChild(plot);

    const sg = spectrogram(win.samples, rate);
    sgCanvas.hidden = !sg;
    if (sg) drawSpectrogram(sgCanvas, sg);
    panel.querySelector("#zoom-spectrogram-axis").textContent = sg
      ? `spectrogram: 0 – ${sg.maxFrequency} Hz upwards, ${sg.size}-sample windows`
      : "";
  } else {
    sgCanvas.hidden = true;
    seisHolder.textContent = "No samples in this window.";
  }
  const fmt = (v, d = 1) => (Number.isFinite(v) ? v.toFixed(d) : "–");
  panel.querySelector("#zoom-readout").textContent =
    `peak-to-peak ${fmt(s.peakToPeak)} counts · RMS ${fmt(s.rms)} counts (mean removed) · ` +
    `${s.count} samples · spectrum peak ${fmt(result.peakFrequency, 3)} Hz`;
  return result;
}
