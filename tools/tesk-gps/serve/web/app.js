// The page of tesk-gps serve --http: the fix, the sky and the track of the
// epochs the server streams at /events (Server-Sent Events).
"use strict";

const SVG = "http://www.w3.org/2000/svg";
const MOST_POINTS = 3600;
// The colours of the sky picture, by SNR (dB-Hz): below 1, 20, 30, 40, and above.
const SNR_CLASSES = [
  [1, "#9e9e9e"],
  [20, "#d7301f"],
  [30, "#fc8d59"],
  [40, "#d9c83b"],
  [Infinity, "#1a9850"],
];

const state = {
  hello: null,
  track: [], // points [lat, lon] or [lat, lon, rawLat, rawLon]; 0 where the track broke
  lost: null, // when the source went away
  back: null, // when it came back
  ended: false,
  connected: false,
};

function element(name, attributes, parent) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes || {})) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}

function text(parent, x, y, content, attributes) {
  const t = element("text", Object.assign({ x: x, y: y }, attributes || {}), parent);
  t.textContent = content;
  return t;
}

function snrColour(snr) {
  for (const [below, colour] of SNR_CLASSES) if (snr < below) return colour;
  return SNR_CLASSES[SNR_CLASSES.length - 1][1];
}

function clockOf(iso) {
  return iso ? iso.slice(11, 19) + " UTC" : "?";
}

// ---- the fix ------------------------------------------------------------------

function set(id, value) {
  document.getElementById(id).textContent = value;
}

function showFix(tpv, sats) {
  const fix = document.getElementById("fix");
  fix.dataset.mode = String(tpv.mode);
  const has = (v) => typeof v === "number" && isFinite(v);
  set("fix-date", tpv.time ? tpv.time.slice(0, 10) : "–");
  set("fix-time", tpv.time ? tpv.time.slice(11).replace("Z", " UTC") : "–");
  set("fix-lat", has(tpv.lat) ? tpv.lat.toFixed(7) + "°" : "–");
  set("fix-lon", has(tpv.lon) ? tpv.lon.toFixed(7) + "°" : "–");
  set("fix-alt", has(tpv.altMSL) ? tpv.altMSL.toFixed(1) + " m" : "–");
  set("fix-speed", has(tpv.speed) ? (tpv.speed * 3.6).toFixed(1) + " km/h" : "–");
  set("fix-course", has(tpv.track) ? tpv.track.toFixed(1) + "°" : "–");
  const modes = { 1: "no fix", 2: "2D", 3: "3D" };
  set("fix-mode", (modes[tpv.mode] || "–") + (tpv.status === 2 ? " differential" : ""));
  const used = sats.filter((s) => s.used).length;
  set("fix-used", used + " of " + sats.length + " in view");
}

// ---- the sky ------------------------------------------------------------------

// As the sky picture: azimuth clockwise from north (up), elevation 90 at
// the centre and 0 on the horizon.
function skyPosition(az, el, c, r) {
  const d = r * (1 - el / 90);
  const a = (az * Math.PI) / 180;
  return [c + d * Math.sin(a), c - d * Math.cos(a)];
}

function hasSkyPosition(s) {
  return !(s.el === 0 && s.az === 0) && s.el <= 90 && s.az < 360;
}

function showSky(sats) {
  const size = 320, c = size / 2, r = size / 2 - 24;
  const svg = element("svg", { viewBox: "0 0 " + size + " " + (size + 24), role: "img" });
  element("title", {}, svg).textContent = "Satellites in view";
  const grid = element("g", { fill: "none", stroke: "#bbbbbb" }, svg);
  for (const el of [0, 30, 60]) element("circle", { cx: c, cy: c, r: r * (1 - el / 90), "stroke-width": el === 0 ? 2 : 1 }, grid);
  element("line", { x1: c - r, y1: c, x2: c + r, y2: c }, grid);
  element("line", { x1: c, y1: c - r, x2: c, y2: c + r }, grid);
  const compass = { N: [c, c - r - 8], E: [c + r + 10, c + 4], S: [c, c + r + 16], W: [c - r - 10, c + 4] };
  for (const [k, [x, y]] of Object.entries(compass)) text(svg, x, y, k, { "text-anchor": "middle", "font-size": 12, fill: "#555" });
  const dots = element("g", { class: "satellites" }, svg);
  const unplaced = [];
  for (const s of sats) {
    if (!hasSkyPosition(s)) {
      unplaced.push(s);
      continue;
    }
    const [x, y] = skyPosition(s.az, s.el, c, r);
    const g = element("g", { class: s.used ? "satellite used" : "satellite", "data-prn": s.id, "data-snr": s.snr }, dots);
    element("title", {}, g).textContent = s.label + ": elevation " + s.el + "°, azimuth " + s.az + "°, SNR " + s.snr + " dB-Hz" + (s.used ? ", used" : "");
    element("circle", { cx: x, cy: y, r: 11, fill: snrColour(s.snr), stroke: s.used ? "#111111" : "#ffffff", "stroke-width": s.used ? 3 : 1 }, g);
    text(g, x, y + 4, s.label, { "text-anchor": "middle", "font-size": s.label.length > 2 ? 9 : 11, "font-weight": "bold", fill: "#111111" });
  }
  // Satellites in view without a position are named under the sky.
  const rest = element("g", { class: "unplaced" }, svg);
  if (unplaced.length > 0) text(rest, 4, size + 18, "no position:", { "font-size": 11, fill: "#555" });
  unplaced.forEach((s, i) => {
    text(rest, 80 + i * 30, size + 18, s.label, { "data-prn": s.id, "font-size": 11, fill: snrColour(s.snr), class: s.used ? "satellite used" : "satellite" });
  });
  const sky = document.getElementById("sky");
  sky.replaceChildren(svg);
}

// ---- the track ----------------------------------------------------------------

function addPoint(point, broke) {
  const t = state.track;
  if (broke && t.length > 0 && t[t.length - 1] !== 0) t.push(0);
  t.push(point);
  while (t.length > MOST_POINTS) t.shift();
  while (t.length > 0 && t[0] === 0) t.shift();
}

// The stretches of the track, [[lat, lon], ...], of the filtered (or only)
// points and of the raw ones.
function stretches(raw) {
  const out = [];
  let open = null;
  for (const p of state.track) {
    if (p === 0) {
      open = null;
      continue;
    }
    const q = raw ? (p.length > 2 ? [p[2], p[3]] : null) : [p[0], p[1]];
    if (!q) continue;
    if (!open) out.push((open = []));
    open.push(q);
  }
  return out;
}

// A round length near `metres`: 1, 2 or 5 times a power of ten.
function roundLength(metres) {
  const p = Math.pow(10, Math.floor(Math.log10(metres)));
  for (const m of [5, 2, 1]) if (m * p <= metres) return m * p;
  return p;
}

function lengthLabel(m) {
  return m >= 1000 ? m / 1000 + " km" : m + " m";
}

function showTrack() {
  const width = 640, height = 600, margin = 30;
  const svg = element("svg", { viewBox: "0 0 " + width + " " + height, role: "img" });
  element("title", {}, svg).textContent = "Recent track";
  element("rect", { x: 0.5, y: 0.5, width: width - 1, height: height - 1, fill: "#f7f7f2", stroke: "#cccccc" }, svg);
  const filtered = stretches(false);
  const raw = state.hello && state.hello.filter ? stretches(true) : [];
  const all = filtered.flat().concat(raw.flat());
  if (all.length === 0) {
    text(svg, width / 2, height / 2, "waiting for a fix", { "text-anchor": "middle", fill: "#777", "font-size": 18 });
    document.getElementById("track").replaceChildren(svg);
    return;
  }
  // A local metric projection around the middle of the track.
  let minLat = Infinity, maxLat = -Infinity, minLon = Infinity, maxLon = -Infinity;
  for (const [lat, lon] of all) {
    minLat = Math.min(minLat, lat); maxLat = Math.max(maxLat, lat);
    minLon = Math.min(minLon, lon); maxLon = Math.max(maxLon, lon);
  }
  const lat0 = (minLat + maxLat) / 2, lon0 = (minLon + maxLon) / 2;
  const mLat = 111132.954 - 559.822 * Math.cos((2 * lat0 * Math.PI) / 180);
  const mLon = 111319.49 * Math.cos((lat0 * Math.PI) / 180);
  const spanX = Math.max((maxLon - minLon) * mLon, 20), spanY = Math.max((maxLat - minLat) * mLat, 20);
  // The plot leaves room for the legend and north above, the scale bar below.
  const top = 70, bottom = 50;
  const scale = Math.min((width - 2 * margin) / spanX, (height - top - bottom) / spanY);
  const midY = top + (height - top - bottom) / 2;
  const xy = ([lat, lon]) => [width / 2 + (lon - lon0) * mLon * scale, midY - (lat - lat0) * mLat * scale];
  const line = (points) => points.map((p) => xy(p).map((v) => v.toFixed(1)).join(",")).join(" ");

  const draw = (list, cls, colour, strokeWidth) => {
    const g = element("g", { class: cls, fill: "none", stroke: colour, "stroke-width": strokeWidth, "stroke-linejoin": "round", "stroke-linecap": "round" }, svg);
    list.forEach((s) => element("polyline", { points: line(s) }, g));
    return g;
  };
  if (raw.length > 0) draw(raw, "track raw", "#9a9a9a", 1.5);
  draw(filtered, raw.length > 0 ? "track filtered" : "track", "#2166ac", 3);
  // Where the track broke: dashed from the end of one stretch to the start of the next.
  const gaps = element("g", { class: "gaps", stroke: "#c8322e", "stroke-width": 1.5, "stroke-dasharray": "4,5" }, svg);
  for (let i = 1; i < filtered.length; i++) {
    const [x1, y1] = xy(filtered[i - 1][filtered[i - 1].length - 1]);
    const [x2, y2] = xy(filtered[i][0]);
    element("line", { class: "gap", x1: x1, y1: y1, x2: x2, y2: y2 }, gaps);
  }
  const last = filtered.length > 0 ? filtered[filtered.length - 1] : raw[raw.length - 1];
  const [cx, cy] = xy(last[last.length - 1]);
  element("circle", { class: "here", cx: cx, cy: cy, r: 6, fill: "#c8322e", stroke: "#ffffff", "stroke-width": 2 }, svg);

  // The scale bar, bottom left, and north, top right.
  const bar = roundLength((width / 4) / scale);
  const barPx = bar * scale;
  const sb = element("g", { class: "scale" }, svg);
  element("line", { x1: margin, y1: height - 18, x2: margin + barPx, y2: height - 18, stroke: "#222", "stroke-width": 3 }, sb);
  for (const x of [margin, margin + barPx]) element("line", { x1: x, y1: height - 24, x2: x, y2: height - 12, stroke: "#222", "stroke-width": 2 }, sb);
  text(sb, margin + barPx / 2, height - 26, lengthLabel(bar), { "text-anchor": "middle", "font-size": 12 });
  const north = element("g", { class: "north" }, svg);
  element("path", { d: "M " + (width - 30) + " 14 l 9 26 l -9 -7 l -9 7 z", fill: "#222" }, north);
  text(north, width - 30, 54, "N", { "text-anchor": "middle", "font-size": 13, "font-weight": "bold" });

  // The legend: which line is which, and the gaps.
  const legend = element("g", { class: "legend", "font-size": 12 }, svg);
  let y = 20;
  const entry = (colour, label, dash) => {
    element("line", { x1: 12, y1: y - 4, x2: 40, y2: y - 4, stroke: colour, "stroke-width": 3, "stroke-dasharray": dash || "none" }, legend);
    text(legend, 46, y, label);
    y += 17;
  };
  if (raw.length > 0) {
    entry("#2166ac", state.hello.filter);
    entry("#9a9a9a", "raw fixes");
  } else {
    entry("#2166ac", "track");
  }
  if (filtered.length > 1) entry("#c8322e", "no fix", "4,5");
  document.getElementById("track").replaceChildren(svg);
}

// ---- the source line ----------------------------------------------------------

function showSource() {
  const line = document.getElementById("source");
  const h = state.hello;
  const name = h ? h.path : "the source";
  let content;
  let lost = false;
  if (!state.connected) {
    content = state.ended ? "the " + (h ? h.driver : "source") + " ended" : "lost the connection to tesk-gps; trying again";
    lost = !state.ended;
  } else if (state.lost && !state.back) {
    content = name + " went away at " + clockOf(state.lost) + "; waiting for it to come back";
    lost = true;
  } else if (state.lost) {
    content = name + " went away at " + clockOf(state.lost) + " and came back at " + clockOf(state.back);
  } else if (state.ended) {
    content = "the " + (h ? h.driver : "source") + " ended";
  } else {
    content = h ? "source: " + h.path + " (" + h.driver + ")" : "connected";
  }
  line.textContent = content;
  line.classList.toggle("lost", lost);
}

// ---- the stream ---------------------------------------------------------------

function connect() {
  const events = new EventSource("/events");
  events.addEventListener("open", () => {
    state.connected = true;
    showSource();
  });
  events.addEventListener("error", () => {
    state.connected = false;
    showSource();
  });
  events.addEventListener("hello", (m) => {
    state.hello = JSON.parse(m.data);
    document.getElementById("source-name").textContent = state.hello.path;
    document.title = "tesk-gps: " + state.hello.path;
    showSource();
  });
  events.addEventListener("track", (m) => {
    state.track = JSON.parse(m.data);
    showTrack();
  });
  events.addEventListener("epoch", (m) => {
    const e = JSON.parse(m.data);
    showFix(e.tpv, e.sats);
    showSky(e.sats);
    if (e.point) {
      addPoint(e.raw ? e.point.concat(e.raw) : e.point, e.break);
      showTrack();
    }
  });
  events.addEventListener("source", (m) => {
    const s = JSON.parse(m.data);
    if (s.state === "lost") {
      state.lost = s.at;
      state.back = null;
    } else {
      state.back = s.at;
    }
    showSource();
  });
  events.addEventListener("end", () => {
    state.ended = true;
    state.connected = false;
    events.close();
    showSource();
  });
}

showSky([]);
showTrack();
connect();
