// The review page of zolplay serve: plain HTML, CSS and script, served as they are; it fetches
// nothing but this server's own routes.
#include "serve_command.h"

namespace zolplay {

// The script finds these elements by id and by the "#items tbody" selector, so a renamed id breaks
// it without a compile error. defer makes app.js run after the body is parsed, which its closing
// setup() call relies on. Both play buttons start disabled: show() enables the first when some
// cell can play, a tick in the list enables the second. The 400 by 300 viewBox is the space
// project() draws in, 380 by 280 with a margin of 10 on each side, and the option value gcj02 is
// compared literally there. The raw string ends at the first )PAGE followed by a quote.
const char* const kServePage = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>zolplay review</title>
<link rel="stylesheet" href="/style.css">
<script src="/app.js" defer></script>
</head>
<body>
<header><h1>zolplay review</h1><span id="status"></span></header>
<main>
<section id="list-pane">
<h2>Footage</h2>
<p class="hint">Click an item to play it; tick up to four cameras to watch them in step.</p>
<table id="items"><thead><tr><th></th><th>Item</th><th>Start</th><th>Length</th><th>Coding</th>
</tr></thead><tbody></tbody></table>
<button id="play-grid" type="button" disabled>Play ticked in step</button>
</section>
<section id="player-pane">
<div id="grid" class="grid1"></div>
<div id="controls">
<button id="play" type="button" disabled>Play</button>
<span id="clock">--:--:--</span>
<span id="downloads"></span>
</div>
<div id="timeline"><div id="thumbs"></div><div id="cursor"></div></div>
<div id="route-box">
<div id="route-head">Route <select id="datum"><option value="wgs84">WGS-84</option>
<option value="gcj02">GCJ-02</option></select></div>
<svg id="route" viewBox="0 0 400 300" preserveAspectRatio="xMidYMid meet"></svg>
</div>
</section>
</main>
</body>
</html>
)PAGE";

// show() sets grid1 for one item, grid2 for two and grid4 for three or four, so three cameras fill
// three places of a two by two layout. The timeline is positioned so that the script's percentages
// for the cursor and the thumbnail strip count from its box: at 30 s of a 120 s item the cursor
// stands at 25%. The strip's image is stretched with object-fit fill, because its width stands for
// time and not for the picture's shape. Non-scaling strokes keep the route's line equally thick
// however far the SVG is scaled.
const char* const kServeStyle = R"CSS(
body { font-family: sans-serif; margin: 0; background: #1d1f21; color: #e0e0e0; }
header { display: flex; gap: 1em; align-items: baseline; padding: 0.4em 1em; background: #111; }
h1 { font-size: 1.1em; margin: 0; }
h2 { font-size: 1em; margin: 0.3em 0; }
main { display: flex; gap: 1em; padding: 0.5em 1em; }
#list-pane { flex: 0 0 30em; overflow: auto; max-height: 92vh; }
#player-pane { flex: 1; min-width: 0; }
.hint { font-size: 0.85em; color: #aaa; }
table { border-collapse: collapse; width: 100%; font-size: 0.85em; }
td, th { padding: 0.2em 0.4em; text-align: left; border-bottom: 1px solid #333; }
tr.item { cursor: pointer; }
tr.item:hover, tr.item.on { background: #2c3e50; }
#grid { display: grid; gap: 4px; background: #000; }
#grid.grid1 { grid-template-columns: 1fr; }
#grid.grid2, #grid.grid4 { grid-template-columns: 1fr 1fr; }
.cell { position: relative; background: #000; min-height: 8em; }
.cell video { width: 100%; display: block; }
.cell .label { position: absolute; left: 0.3em; top: 0.2em; font-size: 0.8em;
  background: rgba(0,0,0,0.6); padding: 0 0.3em; }
.cell .note { padding: 1em; color: #f0c674; }
#controls { display: flex; gap: 1em; align-items: center; padding: 0.4em 0; }
#controls a { color: #81a2be; margin-right: 0.6em; }
#timeline { position: relative; height: 72px; background: #282a2e; cursor: pointer;
  overflow: hidden; }
#thumbs { position: absolute; left: 0; top: 0; height: 100%; }
#thumbs img { height: 100%; width: 100%; object-fit: fill; display: block; }
#cursor { position: absolute; top: 0; width: 2px; height: 100%; background: #cc6666; left: 0; }
#route-box { margin-top: 0.5em; }
#route { width: 100%; max-height: 40vh; background: #282a2e; cursor: crosshair; }
#route polyline { fill: none; stroke: #8abeb7; stroke-width: 2; vector-effect: non-scaling-stroke; }
#route circle { fill: #cc6666; stroke: #fff; stroke-width: 1; vector-effect: non-scaling-stroke; }
)CSS";

// show() replaces the cells and starts the downloads, timeline and route of the first item; the
// last two recheck clockItem after their fetch, so a late answer for an earlier choice is dropped.
// A Cell appends init.mp4 once its source opens, then feed() adds one fragment at a time, with
// busy holding off overlapping calls: playing in fragment 5 loads 5, 6 and 7. tick() runs each
// animation frame and moves a following cell only when it is over 0.3 s off the leader, since each
// correction is a seek. marker() interpolates: points at 100 s and 104 s with the clock at 101 s
// give a quarter of the way.
const char* const kServeScript = R"JS('use strict';
// The review page: the item list, players fed through Media Source Extensions with the server's
// fragments, one clock for up to four cameras, the timeline and the route.
const state = { items: [], cells: [], clockItem: null, route: [], ticked: new Set() };
const $ = (id) => document.getElementById(id);

function say(text) { $('status').textContent = text; }
function two(n) { return String(n).padStart(2, '0'); }
function localTime(utc) {
  const d = new Date(utc * 1000);
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' +
    two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
}
function length(s) { return Math.floor(s / 60) + ':' + two(Math.floor(s % 60)); }

// The server's reason for a refused request (its text), or the status alone.
async function refusal(r) {
  const why = (await r.text()).trim();
  return new Error(why || 'answered ' + r.status);
}

async function getJson(url) {
  const r = await fetch(url, { credentials: 'same-origin' });
  if (!r.ok) throw await refusal(r);
  return r.json();
}

// ---- One player: a video element fed with one item's fragments ----
class Cell {
  constructor(item, box) {
    this.item = item;
    this.box = box;
    this.video = document.createElement('video');
    this.video.muted = true;
    this.video.playsInline = true;
    this.wanted = 0;       // the fragment the play position needs
    this.busy = false;
    this.have = new Set(); // fragments appended
    this.failed = false;
    const label = document.createElement('div');
    label.className = 'label';
    label.textContent = item.name + (item.channel ? ' (' + item.channel + ')' : '');
    box.appendChild(this.video);
    box.appendChild(label);
    if (!window.MediaSource || !MediaSource.isTypeSupported(item.type)) {
      this.failed = true;
      const note = document.createElement('div');
      note.className = 'note';
      note.id = 'unsupported-' + item.id;
      note.textContent = (item.coding === 'H.265'
        ? 'This browser cannot decode H.265 (HEVC) video. '
        : 'This browser cannot play this video (' + item.type + '). ') +
        'Download the MP4 below and play it in a player that can.';
      box.appendChild(note);
      return;
    }
    this.source = new MediaSource();
    this.video.src = URL.createObjectURL(this.source);
    this.source.addEventListener('sourceopen', () => this.opened());
    this.video.addEventListener('seeking', () => this.seekTo(this.video.currentTime));
    this.video.addEventListener('timeupdate', () => this.feed());
    this.video.addEventListener('error', () => say('video error: ' +
      (this.video.error ? this.video.error.message || this.video.error.code : '')));
  }
  base() { return '/api/items/' + this.item.id; }
  async opened() {
    this.buffer = this.source.addSourceBuffer(this.item.type);
    this.source.duration = this.item.duration;
    await this.append(this.base() + '/init.mp4');
    this.feed();
  }
  append(url) {
    return fetch(url, { credentials: 'same-origin' }).then(async (r) => {
      if (!r.ok) throw await refusal(r);
      return r.arrayBuffer();
    }).then((bytes) => new Promise((resolve, reject) => {
      const done = () => { this.buffer.removeEventListener('updateend', done); resolve(); };
      this.buffer.addEventListener('updateend', done);
      try { this.buffer.appendBuffer(bytes); } catch (e) { reject(e); }
    }));
  }
  fragmentAt(t) {
    const f = this.item.fragments;
    let i = 0;
    while (i + 1 < f.length && f[i + 1].start <= t) ++i;
    return i;
  }
  seekTo(t) { this.wanted = this.fragmentAt(t); this.feed(); }
  // Keeps the fragment at the play position and the two after it appended.
  async feed() {
    if (!this.buffer || this.busy || this.failed) return;
    this.wanted = this.fragmentAt(this.video.currentTime);
    for (let i = this.wanted; i < Math.min(this.wanted + 3, this.item.fragments.length); ++i) {
      if (this.have.has(i)) continue;
      this.busy = true;
      try {
        await this.append(this.base() + '/fragment/' + i + '.m4s');
        this.have.add(i);
      } catch (e) {
        say('cannot load ' + this.item.name + ': ' + e.message);
        this.failed = true;
      }
      this.busy = false;
      return this.feed();
    }
  }
  // The item's time for the page clock (UTC seconds), within its footage.
  localFor(utc) { return Math.min(Math.max(utc - this.item.start, 0), this.item.duration); }
  utc() { return this.item.start + this.video.currentTime; }
}

// ---- The list ----
async function loadList() {
  state.items = await getJson('/api/items');
  const body = document.querySelector('#items tbody');
  body.textContent = '';
  for (const item of state.items) {
    const tr = document.createElement('tr');
    tr.className = 'item';
    tr.id = 'item-' + item.id;
    const tick = document.createElement('input');
    tick.type = 'checkbox';
    tick.title = 'watch in step';
    tick.addEventListener('click', (e) => {
      e.stopPropagation();
      if (tick.checked && state.ticked.size >= 4) { tick.checked = false; return; }
      if (tick.checked) state.ticked.add(item.id); else state.ticked.delete(item.id);
      $('play-grid').disabled = state.ticked.size === 0;
    });
    const cells = [tick, item.name + ' — ' + item.kind + (item.files > 1 ? ' of ' + item.files : ''),
      item.start ? localTime(item.start) : '-', item.error ? item.error : length(item.duration || 0),
      (item.coding || '') + (item.sound ? ' + sound' : '')];
    for (const c of cells) {
      const td = document.createElement('td');
      if (typeof c === 'string') td.textContent = c; else td.appendChild(c);
      tr.appendChild(td);
    }
    if (!item.error) tr.addEventListener('click', () => show([item]));
    body.appendChild(tr);
  }
  say(state.items.length + ' items');
}

// ---- Playing one item or up to four in step ----
function show(items) {
  for (const c of state.cells) c.video.pause();
  state.cells = [];
  const grid = $('grid');
  grid.textContent = '';
  grid.className = 'grid' + (items.length === 1 ? 1 : items.length === 2 ? 2 : 4);
  for (const tr of document.querySelectorAll('tr.item')) tr.classList.remove('on');
  for (const item of items) {
    const box = document.createElement('div');
    box.className = 'cell';
    grid.appendChild(box);
    state.cells.push(new Cell(item, box));
    $('item-' + item.id).classList.add('on');
  }
  state.clockItem = items[0];
  // Nothing to play when the browser can play none of the cells.
  $('play').disabled = !lead();
  $('play').textContent = 'Play';
  downloads(items[0]);
  timeline(items[0]);
  route(items[0]);
}

function lead() { return state.cells.find((c) => !c.failed) || null; }

// The page clock: the first cell that plays leads; the others follow it on the UTC clock.
function tick() {
  const first = lead();
  if (first) {
    const utc = first.utc();
    for (const c of state.cells) {
      if (c === first || c.failed) continue;
      const want = c.localFor(utc);
      if (Math.abs(c.video.currentTime - want) > 0.3) c.video.currentTime = want;
      if (first.video.paused !== c.video.paused) {
        if (first.video.paused) c.video.pause(); else c.video.play().catch(() => {});
      }
    }
    const d = new Date(utc * 1000);
    $('clock').textContent = two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
    const item = state.clockItem;
    if (item && item.duration > 0)
      $('cursor').style.left = (100 * Math.min(first.video.currentTime / item.duration, 1)) + '%';
    marker(utc);
  }
  requestAnimationFrame(tick);
}

// Moves every cell to `utc` (UTC seconds).
function seekUtc(utc) {
  for (const c of state.cells) if (!c.failed) c.video.currentTime = c.localFor(utc);
}

function downloads(item) {
  const box = $('downloads');
  box.textContent = '';
  const links = [['MP4', '/export.mp4']];
  if (item.track) links.push(['GPX', '/track.gpx'], ['KML', '/track.kml'], ['GeoJSON', '/track.geojson']);
  for (const [text, path] of links) {
    const a = document.createElement('a');
    a.textContent = text;
    a.id = 'download-' + text.toLowerCase();
    a.href = '/api/items/' + item.id + path;
    a.setAttribute('download', '');
    a.addEventListener('click', (e) => { e.preventDefault(); download(a.href, text, item); });
    box.appendChild(a);
  }
}

// Fetches a download first, so that a refusal is said on the page with its reason instead of
// becoming a saved error text; a whole answer is then saved under the server's file name.
async function download(url, what, item) {
  const of = what + ' of ' + item.name;
  say('making the ' + of + ' ...');
  try {
    const r = await fetch(url, { credentials: 'same-origin' });
    if (!r.ok) throw await refusal(r);
    const blob = await r.blob();
    const named = /filename="([^"]+)"/.exec(r.headers.get('Content-Disposition') || '');
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = named ? named[1] : 'download';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    say('downloaded the ' + of);
  } catch (e) {
    say('cannot download the ' + of + ': ' + e.message);
  }
}

async function timeline(item) {
  const thumbs = $('thumbs');
  thumbs.textContent = '';
  const r = await fetch('/api/items/' + item.id + '/sheet.png', { credentials: 'same-origin' });
  if (!r.ok || state.clockItem !== item) return;
  const count = Number(r.headers.get('X-Thumbnails')) || 1;
  const every = Number(r.headers.get('X-Thumbnail-Seconds')) || 1;
  const img = document.createElement('img');
  img.alt = 'key frames';
  img.src = URL.createObjectURL(await r.blob());
  thumbs.style.width = Math.min(100, 100 * count * every / Math.max(item.duration, 1)) + '%';
  thumbs.appendChild(img);
}

// ---- The route ----
async function route(item) {
  state.route = [];
  const svg = $('route');
  svg.textContent = '';
  if (!item.track) return;
  const r = await fetch('/api/items/' + item.id + '/track.csv', { credentials: 'same-origin' });
  if (!r.ok || state.clockItem !== item) return;
  const lines = (await r.text()).split('\n').slice(1);
  for (const line of lines) {
    const f = line.split(',');
    if (f.length < 5) continue;
    state.route.push({ t: Date.parse(f[0]) / 1000, wgs: [+f[1], +f[2]], gcj: [+f[3], +f[4]] });
  }
  drawRoute();
}

function project(p) {
  const ll = $('datum').value === 'gcj02' ? p.gcj : p.wgs;
  const b = state.bounds;
  const sx = 380 / Math.max(b.lng1 - b.lng0, 1e-9), sy = 280 / Math.max(b.lat1 - b.lat0, 1e-9);
  const s = Math.min(sx, sy);
  return [10 + (ll[1] - b.lng0) * s, 290 - (ll[0] - b.lat0) * s];
}

function drawRoute() {
  const svg = $('route');
  svg.textContent = '';
  if (state.route.length === 0) return;
  const key = $('datum').value === 'gcj02' ? 'gcj' : 'wgs';
  const lat = state.route.map((p) => p[key][0]), lng = state.route.map((p) => p[key][1]);
  state.bounds = { lat0: Math.min(...lat), lat1: Math.max(...lat), lng0: Math.min(...lng),
    lng1: Math.max(...lng) };
  const ns = 'http://www.w3.org/2000/svg';
  const line = document.createElementNS(ns, 'polyline');
  line.setAttribute('points', state.route.map((p) => project(p).join(',')).join(' '));
  svg.appendChild(line);
  const dot = document.createElementNS(ns, 'circle');
  dot.id = 'marker';
  dot.setAttribute('r', '6');
  const [x, y] = project(state.route[0]);
  dot.setAttribute('cx', x);
  dot.setAttribute('cy', y);
  svg.appendChild(dot);
}

// The marker at the route point of the clock's time (between two points, on the line).
function marker(utc) {
  const dot = $('marker');
  const pts = state.route;
  if (!dot || pts.length === 0) return;
  let i = 0;
  while (i + 1 < pts.length && pts[i + 1].t <= utc) ++i;
  let [x, y] = project(pts[i]);
  if (i + 1 < pts.length && utc > pts[i].t) {
    const [x2, y2] = project(pts[i + 1]);
    const k = Math.min((utc - pts[i].t) / Math.max(pts[i + 1].t - pts[i].t, 1e-3), 1);
    x += (x2 - x) * k;
    y += (y2 - y) * k;
  }
  dot.setAttribute('cx', x);
  dot.setAttribute('cy', y);
}

function setup() {
  $('play').addEventListener('click', () => {
    const first = lead();
    if (!first) return;
    if (first.video.paused) {
      for (const c of state.cells) if (!c.failed) c.video.play().catch(() => {});
      $('play').textContent = 'Pause';
    } else {
      for (const c of state.cells) c.video.pause();
      $('play').textContent = 'Play';
    }
  });
  $('play-grid').addEventListener('click', () =>
    show(state.items.filter((i) => state.ticked.has(i.id))));
  $('timeline').addEventListener('click', (e) => {
    const item = state.clockItem;
    if (!item) return;
    const box = $('timeline').getBoundingClientRect();
    seekUtc(item.start + item.duration * (e.clientX - box.left) / box.width);
  });
  $('route').addEventListener('click', (e) => {
    if (state.route.length === 0) return;
    const svg = $('route');
    const pt = svg.createSVGPoint();
    pt.x = e.clientX;
    pt.y = e.clientY;
    const at = pt.matrixTransform(svg.getScreenCTM().inverse());
    let best = 0, bestD = Infinity;
    state.route.forEach((p, i) => {
      const [x, y] = project(p);
      const d = (x - at.x) ** 2 + (y - at.y) ** 2;
      if (d < bestD) { bestD = d; best = i; }
    });
    seekUtc(state.route[best].t);
  });
  $('datum').addEventListener('change', drawRoute);
  loadList().catch((e) => say('cannot list the folder: ' + e.message));
  requestAnimationFrame(tick);
}

setup();
)JS";

}  // namespace zolplay
