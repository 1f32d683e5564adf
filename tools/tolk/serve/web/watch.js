// The watch: the chosen signals plotted as the server polls them.
import {$, api, kMaxWatchChannels, kMaxWatchPoints, log, state} from "./page.js";

// ---- watch ----------------------------------------------------------------------

export function buildWatchList() {
    const list = $("watch-list");
    list.textContent = "";
    for (const s of state.model.signals) {
        const label = document.createElement("label");
        label.dataset.name = s.name;
        const box = document.createElement("input");
        box.type = "checkbox";
        box.value = s.name;
        box.addEventListener("change", countWatch);
        const type = document.createElement("small");
        type.textContent = s.type;
        label.append(box, document.createTextNode(s.name), type);
        list.appendChild(label);
    }
    countWatch();
}

function chosenWatch() {
    return [...document.querySelectorAll("#watch-list input:checked")].map((b) => b.value);
}

function countWatch() {
    const n = chosenWatch().length;
    $("watch-count").textContent = `${n} of ${kMaxWatchChannels}`;
    $("watch-count").className = n > kMaxWatchChannels ? "hint bad" : "hint";
}

export async function applyWatch() {
    const signals = chosenWatch();
    if (signals.length > kMaxWatchChannels) {
        log(`the watch takes at most ${kMaxWatchChannels} signals`, "error");
        return;
    }
    const intervalMs = Number($("watch-interval").value);
    if (!Number.isInteger(intervalMs) || intervalMs < 20 || intervalMs > 5000) {
        log("the watch interval is 20 to 5000 ms", "error");
        return;
    }
    const r = await api("POST", "/api/v1/watch", {signals, intervalMs});
    if (!r.ok) {
        log("watch: " + r.body.error, "error");
    }
}

export function startWatch(config) {
    const w = state.watch;
    w.names = config.signals.map((s) => s.name);
    w.version = config.version === undefined ? -1 : config.version;
    w.data = [[]].concat(w.names.map(() => []));
    w.zoomed = false;
    w.arrivals = [];
    document.querySelectorAll("#watch-list input").forEach((b) => { b.checked = w.names.includes(b.value); });
    $("watch-interval").value = config.intervalMs;
    countWatch();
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

