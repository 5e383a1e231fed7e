// What the drum and the live trace share: sizing a canvas to its box on a screen of any pixel
// density, and two-digit time fields.

export function pad2(n) {
  return String(n).padStart(2, "0");
}

// Gives the canvas as many pixels as its box has device pixels (at least minWidth x minHeight
// CSS pixels) and returns the ratio and the CSS size the drawing works in.
export function fitCanvas(canvas, minWidth, minHeight) {
  const dpr = window.devicePixelRatio || 1;
  const cssWidth = Math.max(minWidth, canvas.clientWidth);
  const cssHeight = Math.max(minHeight, canvas.clientHeight);
  const width = Math.round(cssWidth * dpr);
  const height = Math.round(cssHeight * dpr);
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  return { dpr, cssWidth, cssHeight };
}
