// Price charts drawn as plain SVG from the numbers the engine sent: no
// library, no inline style (the page's CSP allows none), colours come from
// classes in style.css. A price holds until it changes, so each line is
// drawn in steps.

const SVG = 'http://www.w3.org/2000/svg';
const MARGIN = { left: 64, right: 16, top: 14, bottom: 30 };
const DAY_MS = 86_400_000;

function svg(tag, attrs, ...children) {
  const el = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attrs || {})) el.setAttribute(name, String(value));
  for (const child of children) {
    if (child !== null && child !== undefined) el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

// Round steps for an axis over the prices shown, 1, 2 or 5 times a power of ten: from the step
// below the lowest price, not from 0, so a move from 16 to 19 is drawn as a move.
export function niceTicks(low, high, wanted = 4) {
  if (!(high > low)) {
    const pad = Math.abs(high) * 0.1 || 1;
    return niceTicks(low - pad, high + pad, wanted);
  }
  const raw = (high - low) / wanted;
  const power = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw);
  const at = (i) => Number((i * step).toPrecision(12));
  // Prices are never negative: an axis that would start below 0 starts at 0.
  let first = Math.max(0, Math.floor(low / step));
  const ticks = [at(first)];
  while (ticks[ticks.length - 1] < high) ticks.push(at((first += 1)));
  return ticks;
}

/**
 * series: [{ label, cls, points: [[at (ISO time), price], ...] }] with
 * points oldest first. format: { axis(price), point(price), day(ISO date),
 * time(instant) }, the page's own ways of writing them. Returns an <svg>.
 */
export function priceChart(series, format, { width = 760, height = 280 } = {}) {
  const drawn = series.filter((s) => s.points.length);
  const times = drawn.flatMap((s) => s.points.map((p) => Date.parse(p[0])));
  const prices = drawn.flatMap((s) => s.points.map((p) => p[1]));
  let t0 = Math.min(...times);
  let t1 = Math.max(...times);
  if (t1 - t0 < DAY_MS) {
    t0 -= DAY_MS / 2;
    t1 += DAY_MS / 2;
  }
  const ticks = niceTicks(Math.min(...prices), Math.max(...prices));
  const bottom = ticks[0];
  const top = ticks[ticks.length - 1];
  const plotW = width - MARGIN.left - MARGIN.right;
  const plotH = height - MARGIN.top - MARGIN.bottom;
  const x = (t) => MARGIN.left + ((t - t0) / (t1 - t0)) * plotW;
  const y = (p) => MARGIN.top + plotH - ((p - bottom) / (top - bottom)) * plotH;

  const label = drawn.map((s) => `${s.label}: ${s.points.length} price${s.points.length === 1 ? '' : 's'}`).join('; ');
  const chart = svg('svg', { class: 'chart', viewBox: `0 0 ${width} ${height}`, role: 'img', 'aria-label': `Price over time. ${label}` });
  for (const tick of ticks) {
    chart.append(
      svg('line', { class: 'chart-grid', x1: MARGIN.left, x2: width - MARGIN.right, y1: y(tick), y2: y(tick) }),
      svg('text', { class: 'chart-label', x: MARGIN.left - 6, y: y(tick) + 4, 'text-anchor': 'end' }, format.axis(tick)),
    );
  }
  // Over a few days the three dates would repeat, so short spans show the time as well.
  const withTime = t1 - t0 <= 3 * DAY_MS;
  const when = (t) => (withTime ? format.time(t) : format.day(new Date(t).toISOString().slice(0, 10)));
  for (const [t, anchor] of [[t0, 'start'], [(t0 + t1) / 2, 'middle'], [t1, 'end']]) {
    chart.append(svg('text', { class: 'chart-label', x: x(t), y: height - 8, 'text-anchor': anchor }, when(t)));
  }
  const right = x(Math.max(...times));
  for (const s of drawn) {
    const pts = s.points.map(([at, price]) => [x(Date.parse(at)), y(price)]);
    let d = `M${pts[0][0].toFixed(1)},${pts[0][1].toFixed(1)}`;
    for (const [px, py] of pts.slice(1)) d += `H${px.toFixed(1)}V${py.toFixed(1)}`;
    d += `H${right.toFixed(1)}`;
    chart.append(svg('path', { class: `chart-line ${s.cls}`, d }));
    s.points.forEach(([at, price], i) => {
      chart.append(
        svg('circle', { class: `chart-point ${s.cls}`, cx: pts[i][0].toFixed(1), cy: pts[i][1].toFixed(1), r: 3 }, svg('title', null, `${s.label} ${format.point(price)} — ${format.time(at)}`)),
      );
    });
  }
  return chart;
}
