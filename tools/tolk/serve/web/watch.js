// The watch: the chosen signals plotted as the server polls them.
import {$, api, kMaxWatchChannels, kMaxWatchPoints, log, state} from "./page.js";
import {buildChecklist, checklistBoxes} from "./checklist.js";
import {accept, refuse} from "./refusal.js";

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
    const r = await api("POST", "/api/v1/watch", {signals, intervalMs});
    if (!r.ok) {
        if (/interval/i.test(r.body.error)) {
            refuseWatch(interval, r.body.error, showWatchedInterval);
        } else {
            refuseWatch(list, r.body.error, showWatchedSignals);
        }
    }
}

function refuseWatch(field, message, restore) {
    refuse(field, message, restore);
    log("watch: " + message, "error");
}

export function startWatch(config) {
    const w = state.watch;
    w.names = config.signals.map((s) => s.name);
    w.intervalMs = config.intervalMs;
    w.version = config.version === undefined ? -1 : config.version;
    w.data = [[]].concat(w.names.map(() => []));
    w.zoomed = false;
    w.arrivals = [];
    showWatchedSignals();
    showWatchedInterval();
    accept($("watch-list"));
    accept($("watch-interval"));
    if (w.plot) {
        w.plot.destroy();
    }
    w.plot = w.names.length ? Charts.create($("watch-plot"), w.names, {height: 280, axes: config.axes,
                                                                      onZoom: (z) => { w.zoomed = z; w.dirty = true; }}) : null;
    if (!w.names.length) {
        $("watch-plot").textContent = "Choose signals and press Watch.";
    }
}

export function addSample(s) {
    const w = state.watch;
    if (s.version !== w.version || s.values.length !== w.names.length) {
        return;  // a sample of an older watch list
    }
    const now = performance.now();
    w.arrivals.push(now);
    while (w.arrivals.length && now - w.arrivals[0] > 2000) {
        w.arrivals.shift();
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

export function redrawWatch() {
    const w = state.watch;
    if (w.dirty && w.plot) {
        const span = Number($("watch-window").value);
        const t = w.data[0];
        if (w.zoomed || span === 0 || t.length < 2) {
            w.plot.setData(w.data, !w.zoomed);
        } else {
            w.plot.setData(w.data, false);
            w.plot.setScale("x", {min: Math.max(t[0], t[t.length - 1] - span), max: t[t.length - 1]});
        }
        w.dirty = false;
    }
    const rate = w.arrivals.length > 1 ? (w.arrivals.length - 1) / ((w.arrivals[w.arrivals.length - 1] - w.arrivals[0]) / 1000) : 0;
    $("watch-rate").textContent = w.names.length ? `${rate.toFixed(1)} updates/s` + (w.paused ? " · paused" : "") : "idle";
    requestAnimationFrame(redrawWatch);
}

export function watchCsv() {
    const w = state.watch;
    const lines = ["time_s," + w.names.join(",")];
    for (let i = 0; i < w.data[0].length; i++) {
        lines.push(w.data.map((col) => col[i] ?? "").join(","));
    }
    Charts.download("watch.csv", new Blob([lines.join("\n") + "\n"], {type: "text/csv"}));
}

