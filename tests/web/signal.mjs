// Least-squares fit of a + b sin(2 pi f t) + c cos(2 pi f t) to the samples that are present:
// the amplitude at f and what is left over.
export function fitSine(samples, rate, freq) {
  const rows = [];
  for (let i = 0; i < samples.length; i++) {
    const v = samples[i];
    if (v === null || Number.isNaN(v)) continue;
    const w = (2 * Math.PI * freq * i) / rate;
    rows.push([1, Math.sin(w), Math.cos(w), v]);
  }
  if (rows.length < 10) return { count: rows.length, amplitude: NaN, residualRms: NaN };
  // normal equations, 3 x 3
  const m = [
    [0, 0, 0, 0],
    [0, 0, 0, 0],
    [0, 0, 0, 0],
  ];
  for (const r of rows) for (let i = 0; i < 3; i++) for (let j = 0; j < 4; j++) m[i][j] += r[i] * r[j];
  for (let i = 0; i < 3; i++) {
    let p = i;
    for (let k = i + 1; k < 3; k++) if (Math.abs(m[k][i]) > Math.abs(m[p][i])) p = k;
    [m[i], m[p]] = [m[p], m[i]];
    for (let k = 0; k < 3; k++) {
      if (k === i) continue;
      const f = m[k][i] / m[i][i];
      for (let j = i; j < 4; j++) m[k][j] -= f * m[i][j];
    }
  }
  const [a, b, c] = [m[0][3] / m[0][0], m[1][3] / m[1][1], m[2][3] / m[2][2]];
  let sq = 0;
  for (const r of rows) {
    const e = r[3] - (a + b * r[1] + c * r[2]);
    sq += e * e;
  }
  return { count: rows.length, offset: a, amplitude: Math.hypot(b, c), residualRms: Math.sqrt(sq / rows.length) };
}
