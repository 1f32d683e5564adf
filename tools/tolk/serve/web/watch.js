// The watch: this tab's own signals plotted as the server polls them (another tab's
// watch is its own and changes nothing here). Times are clock time or time since this
// watch started, as the person chooses; the plot draws each pixel column's extremes
// rather than every sample, so a long span stays a trace, not a solid block.
import {$, api, kMaxWatchChannels, kMaxWatchPoints, log, state} from "./page.js";
import {buildChecklist, checklistBoxes} from "./checklist.js";
import {accept, refuse} from "./refusal.js";
import {decimateMinMax, formatTyped, watchCsvText} from "./format.js";
import {showWatchHealth} from "./indicators.js";

// ---- watch ----------------------------------------------------------------------

let syncWatchList = () => {};

export function buildWatchList() {
    const list = $("watch-list");
    syncWatchList = buildChecklist(list, () => {
        accept(list);
        countWatch();
    });
    $("watch-interval").addEventListener("input", () => accept($("watch-interval")));
    countWatch();
}

export function filterWatch() {
    const q = $("watch-filter").value.trim().toLowerCase();
    document.querySelectorAll("#watch-list label").forEach((l) => { l.hidden = q !== "" && !l.dataset.name.toLowerCase().includes(q); });
    syncWatchList();
}

function chosenWatch() {
    return checklistBoxes($("watch-list")).filter((b) => b.checked).map((b) => b.value);
}

function countWatch() {
    const n = chosenWatch().length;
    $("watch-count").textContent = `${n} of ${kMaxWatchChannels}`;
    $("watch-count").className = n > kMaxWatchChannels ? "hint bad" : "hint";
}

// What the watch does now, back in the form.
function showWatchedSignals() {
    checklistBoxes($("watch-list")).forEach((b) => { b.checked = state.watch.names.includes(b.value); });
    countWatch();
    syncWatchList();
}

function showWatchedInterval() {
    $("watch-interval").value = state.watch.intervalMs;
}

// The tab's list to the server; the answer is the list as it is watched now.
async function postWatch(signals, intervalMs) {
    return api("POST", "/api/v1/watch", {signals, intervalMs, tab: state.tab});
}

export async function applyWatch() {
    const list = $("watch-list");
    const interval = $("watch-interval");
    const signals = chosenWatch();
    const intervalMs = Number(interval.value);
    let refused = false;
    if (signals.length > kMaxWatchChannels) {
        refuseWatch(list, `the watch takes at most ${kMaxWatchChannels} signals`, showWatchedSignals);
        refused = true;
    }
    if (!Number.isInteger(intervalMs) || intervalMs < 20 || intervalMs > 5000) {
        refuseWatch(interval, "the watch interval is 20 to 5000 ms", showWatchedInterval);
        refused = true;
    }
    if (refused) {
        return;
    }
    const r = await postWatch(signals, intervalMs);
    if (!r.ok) {
        if (/interval/i.test(r.body.error)) {
            refuseWatch(interval, r.body.error, showWatchedInterval);
        } else {
            refuseWatch(list, r.body.error, showWatchedSignals);
        }
        return;
    }
    startWatch(r.body);
}

function refuseWatch(field, message, restore) {
    refuse(field, message, restore);
    log("watch: " + message, "error");
}

// After the server came back (a restarted one knows no tab's watch): the same list
// again, its samples going on in the same plot.
export async function resendWatch() {
    const w = state.watch;
    if (w.names.length && state.token) {
        const r = await postWatch(w.names, w.intervalMs);
        if (r.ok) {
            startWatch(r.body, {keep: true});
        } else {
            log("watch: " + r.body.error, "error");
        }
    }
}

function sameNames(a, b) {
    return a.length === b.length && a.every((n, i) => n === b[i]);
}

// `keep`: the same signals go on, so the samples so far stay.
export function startWatch(config, {keep = false} = {}) {
    const w = state.watch;
    const version = config.version === undefined ? -1 : config.version;
    if (version === w.version && version !== -1) {
        return;  // the answer to this tab's request came first, then its event
    }
    const names = config.signals.map((s) => s.name);
    w.version = version;
    w.intervalMs = config.intervalMs;
    if (keep && sameNames(names, w.names)) {
        return;
    }
    w.names = names;
    w.signals = config.signals.map((s) => {
        const field = state.fields.get(s.name) || {};
        return {name: s.name, type: s.type, unit: field.unit, scale: field.scale};
    });
    w.axes = config.axes;
    w.data = [[]].concat(w.names.map(() => []));
    w.startedAt = undefined;
    w.lastSampleAt = undefined;
    w.zoomed = false;
    w.arrivals = [];
    showWatchedSignals();
    showWatchedInterval();
    accept($("watch-list"));
    accept($("watch-interval"));
    makePlot();
}

function makePlot() {
    const w = state.watch;
    if (w.plot) {
        w.plot.destroy();
        w.plot = null;
    }
    if (!w.names.length) {
        $("watch-plot").textContent = "Choose signals and press Watch.";
        return;
    }
    w.plot = Charts.create($("watch-plot"), w.names, {
        height: 280, axes: w.axes, clock: w.clock,
        format: (i, v) => formatTyped(v, w.signals[i].type, w.signals[i].scale || 1),
        timeLabel: w.clock ? "clock time" : "time since the watch started (s)",
        onZoom: (z) => { w.zoomed = z; w.dirty = true; }});
    w.dirty = true;
}

export function setTimeMode(clock) {
    state.watch.clock = clock;
    makePlot();
}

export function addSample(s) {
    const w = state.watch;
    if (s.version !== w.version || s.values.length !== w.names.length) {
        return;  // a sample of an older watch list
    }
    const now = performance.now();
    w.arrivals.push(now);
    w.lastSampleAt = now;
    if (w.startedAt === undefined) {
        w.startedAt = s.t;
    }
    if (w.paused) {
        return;
    }
    w.data[0].push(s.t);
    s.values.forEach((v, i) => w.data[i + 1].push(v));
    if (w.data[0].length > kMaxWatchPoints) {
        w.data.forEach((col) => col.splice(0, col.length - kMaxWatchPoints));
    }
    w.dirty = true;
}

// The span shown and the samples drawn for it, each pixel column's extremes.
function drawWatch(w) {
    const times = w.data[0];
    const x = w.clock ? times : times.map((t) => t - w.startedAt);
    let x0, x1;
    const span = Number($("watch-window").value);
    if (w.zoomed) {
        [x0, x1] = [w.plot.scales.x.min, w.plot.scales.x.max];
    } else if (span === 0 || x.length < 2) {
        [x0, x1] = [x[0], x[x.length - 1]];
    } else {
        x1 = x[x.length - 1];
        x0 = Math.max(x[0], x1 - span);
    }
    if (x.length === 0 || !(x1 >= x0)) {
        w.plot.setData(w.data.map(() => []), false);
        return;
    }
    const columns = Math.max(50, Math.round(w.plot.bbox.width / (window.devicePixelRatio || 1)));
    w.plot.setData(decimateMinMax(x, w.data.slice(1), x0, x1, columns), false);
    w.plot.setScale("x", {min: x0, max: x1 > x0 ? x1 : x0 + 1});
}

export function redrawWatch() {
    const w = state.watch;
    if (w.dirty && w.plot) {
        drawWatch(w);
        w.dirty = false;
    }
    // Only what arrived in the last two seconds counts: nothing arriving reads 0.
    const now = performance.now();
    while (w.arrivals.length && now - w.arrivals[0] > 2000) {
        w.arrivals.shift();
    }
    const span = w.arrivals.length ? Math.max(now - w.arrivals[0], 1000 / 50) : 0;
    const rate = w.arrivals.length > 1 && span > 0 ? (w.arrivals.length - 1) / (span / 1000) : 0;
    showWatchHealth(w, rate, now);
    requestAnimationFrame(redrawWatch);
}

export function watchCsv() {
    const w = state.watch;
    const text = watchCsvText({image: state.model.image, intervalMs: w.intervalMs, signals: w.signals || [],
                               startedAt: w.startedAt, clock: w.clock}, w.data[0], w.data.slice(1));
    Charts.download("watch.csv", new Blob([text], {type: "text/csv"}));
}
