// The dashboard page: the target, the model table with in-place editing, the watch
// and the scope. Everything it shows comes from the server's JSON API and its event
// stream; every change goes out as a POST carrying the start-up token.
"use strict";

const $ = (id) => document.getElementById(id);

const state = {
    token: null,
    model: null,
    fields: new Map(),  // "block.field" or port name -> field description
    connected: false,
    serverUp: false,
    matches: false,
    lastTarget: null,
    watch: {names: [], version: -1, data: [[]], paused: false, zoomed: false, plot: null,
            dirty: false, arrivals: [], lastError: ""},
    scope: {plot: null, capture: null, shown: 0, phase: "idle"},
};
window.dashboard = state;  // for the browser test and for a curious engineer's console

const kMaxWatchChannels = 8;
const kMaxWatchPoints = 6000;

// ---- messages -------------------------------------------------------------------

function log(text, level = "info") {
    const item = document.createElement("li");
    item.className = level;
    const time = document.createElement("time");
    time.textContent = new Date().toLocaleTimeString();
    item.append(time, document.createTextNode(text));
    const list = $("log");
    list.prepend(item);
    while (list.children.length > 100) {
        list.lastChild.remove();
    }
}

function banner(text, level = "error") {
    const b = $("banner");
    b.hidden = !text;
    b.textContent = text || "";
    b.className = "banner banner-" + level;
}

// ---- API ------------------------------------------------------------------------

async function api(method, path, body) {
    const headers = {};
    if (method === "POST") {
        headers["Content-Type"] = "application/json";
        headers["X-Tolk-Token"] = state.token || "";
    }
    try {
        const r = await fetch(path, {method, headers, body: body === undefined ? undefined : JSON.stringify(body)});
        let json = null;
        try {
            json = await r.json();
        } catch (e) {
            json = {error: `the server answered ${r.status} without JSON`};
        }
        return {ok: r.ok, status: r.status, body: json};
    } catch (e) {
        return {ok: false, status: 0, body: {error: "the dashboard server does not answer (" + e.message + ")"}};
    }
}

// ---- formatting -----------------------------------------------------------------

function showNumber(v) {
    if (v === null || v === undefined) {
        return "—";
    }
    return Charts.formatNumber(v);
}

function bytesText(n) {
    return n >= 1024 ? (n / 1024).toFixed(1) + " KiB" : n + " B";
}

// ---- editing rules: checked here before anything is sent, and again by the server

function parseEdit(text, field) {
    const t = text.trim();
    if (t === "") {
        throw new Error("enter a value");
    }
    const rawMatch = /^raw:\s*(.*)$/i.exec(t);
    if (rawMatch) {
        const n = Number(rawMatch[1]);
        if (!Number.isInteger(n)) {
            throw new Error("raw:N takes an integer");
        }
        const lo = field.rawMin ?? 0, hi = field.rawMax ?? 0xFFFFFFFF;
        if (n < lo || n > hi) {
            throw new Error(`raw ${field.type} lies in ${lo} .. ${hi}`);
        }
        return {raw: n};
    }
    let n;
    if (field.type === "Bool" && /^(true|false)$/i.test(t)) {
        n = /^true$/i.test(t) ? 1 : 0;
    } else {
        n = Number(t);
    }
    if (!Number.isFinite(n)) {
        throw new Error(`'${t}' is not a number`);
    }
    if (field.type === "FiP16") {
        if (n < field.min || n > field.max) {
            throw new Error(`a FiP16 value lies in ${field.min} .. ${field.max}`);
        }
        return {value: n};
    }
    if (field.type === "float32") {
        return {value: n};
    }
    if (!Number.isInteger(n)) {
        throw new Error(`a ${field.type} value is an integer`);
    }
    if (n < field.rawMin || n > field.rawMax) {
        throw new Error(`a ${field.type} value lies in ${field.rawMin} .. ${field.rawMax}`);
    }
    return {value: n};
}

function canEdit() {
    return state.connected && state.matches && !!state.token;
}

function applyEditability() {
    const on = canEdit();
    document.querySelectorAll("#model-table input").forEach((i) => { i.disabled = !on; });
    $("state-select").disabled = !on;
    $("state-set").disabled = !on;
    $("scope-arm").disabled = !on || !["idle", "done", "stopped", "error"].includes(state.scope.phase);
    $("watch-apply").disabled = !state.token;
}

// ---- target ---------------------------------------------------------------------

function showTarget(t) {
    const wasConnected = state.connected;
    state.connected = !!t.connected;
    const pill = $("link-state");
    if (!t.connected) {
        pill.className = "pill pill-bad";
        pill.textContent = "link lost";
        banner(`No answer from the target on ${t.link}: ${t.error}. Retrying every second.`);
        if (wasConnected || state.lastTarget === null) {
            log("link lost: " + t.error, "error");
        }
        state.lastTarget = t;
        applyEditability();
        return;
    }
    state.matches = !!t.matches;
    pill.className = "pill " + (t.matches ? "pill-ok" : "pill-bad");
    pill.textContent = t.matches ? "connected" : "other model";
    if (!wasConnected && state.lastTarget !== null) {
        log("link back: the target answers again", "ok");
    }
    if (state.lastTarget === null || !wasConnected) {
        banner(state.token ? "" : "Read-only: open the URL that tolk serve printed (it carries the token) to change the target.",
               "warn");
    }
    state.lastTarget = t;
    $("t-processor").textContent = `${t.processor} (0x${t.processorCode.toString(16).padStart(4, "0").toUpperCase()})`;
    $("t-app").textContent = `version ${t.appVersion}`;
    $("t-build").textContent = `${t.appBuild} (services ${t.serviceBuild})`;
    $("t-buffer").textContent = `${t.maxDataLength} bytes, tables at ${t.tableAddress}`;
    $("t-id").textContent = t.modelIdentifier;
    $("t-id").className = t.matches ? "id-ok" : "id-bad";
    $("t-state").textContent = t.targetState;
    const check = $("id-check");
    if (t.matches) {
        check.className = "idcheck ok";
        check.textContent = `Matches ${t.image} (${t.expectedIdentifier}).`;
    } else {
        check.className = "idcheck bad";
        check.textContent = `The target carries ${t.modelIdentifier}, the description is for ${t.image} (${t.expectedIdentifier}): shown read-only, editing is disabled.`;
    }
    applyEditability();
}

async function setTargetState() {
    const r = await api("POST", "/api/state", {state: Number($("state-select").value)});
    if (r.ok) {
        $("t-state").textContent = r.body.targetState;
        log(`target state set to ${r.body.targetState}`, "ok");
    } else {
        log("target state: " + r.body.error, "error");
    }
}

// ---- model table ----------------------------------------------------------------

function cell(tr, text, cls) {
    const td = document.createElement("td");
    if (cls) {
        td.className = cls;
    }
    td.textContent = text;
    tr.appendChild(td);
    return td;
}

function buildModelTable() {
    const body = $("model-table").tBodies[0];
    body.textContent = "";
    const addRow = (group, groupTitle, first, field, name) => {
        const tr = document.createElement("tr");
        tr.dataset.name = name;
        tr.dataset.group = group;
        if (first) {
            tr.classList.add("group-start");
        }
        const b = cell(tr, first ? group : "", "block");
        if (first && groupTitle) {
            const small = document.createElement("small");
            small.textContent = groupTitle;
            b.appendChild(small);
        }
        const fieldCell = cell(tr, field.name, "field");
        if (field.source) {
            const src = document.createElement("small");
            src.textContent = "← " + field.source;
            fieldCell.appendChild(src);
        }
        const kind = cell(tr, field.kind, "kind");
        const type = document.createElement("small");
        type.textContent = field.type;
        kind.appendChild(type);
        cell(tr, "—", "num value");
        cell(tr, "", "num raw");
        const edit = cell(tr, "", "edit");
        cell(tr, "", "answer");
        if (field.editable) {
            const input = document.createElement("input");
            input.type = "text";
            input.placeholder = field.type === "FiP16" ? `${field.min} .. ${field.max}` : field.type;
            input.setAttribute("aria-label", "new value of " + name);
            input.addEventListener("keydown", (e) => {
                if (e.key === "Enter") {
                    submitEdit(tr, field, name, input);
                }
            });
            input.addEventListener("input", () => {
                try {
                    if (input.value.trim() !== "") {
                        parseEdit(input.value, field);
                    }
                    input.classList.remove("invalid");
                    input.title = "";
                } catch (e) {
                    input.classList.add("invalid");
                    input.title = e.message;
                }
            });
            edit.appendChild(input);
        }
        state.fields.set(name, field);
        body.appendChild(tr);
    };
    for (const block of state.model.blocks) {
        const shown = block.fields.filter((f) => f.kind !== "state");
        shown.forEach((f, i) => addRow(block.name, block.type, i === 0, f, `${block.name}.${f.name}`));
    }
    for (const [group, ports] of [["inports", state.model.inports], ["outports", state.model.outports]]) {
        ports.forEach((p, i) => addRow(group, "", i === 0,
            {name: p.name, kind: group === "inports" ? "inport" : "outport", type: p.type,
             source: p.source, editable: false, unit: p.unit, scale: p.scale}, p.name));
    }
    applyEditability();
}

function showValue(name, v) {
    const tr = document.querySelector(`#model-table tr[data-name="${CSS.escape(name)}"]`);
    if (!tr || !v) {
        return;
    }
    const field = state.fields.get(name);
    const cellValue = tr.querySelector(".value");
    if (field && field.scale && v.value !== null) {
        // Shown in the field's own terms, which is what an edit takes, with the unit value below.
        cellValue.textContent = showNumber(v.value);
        const inUnit = document.createElement("small");
        inUnit.textContent = "= " + showNumber(v.value * field.scale) + (field.unit ? " " + field.unit : "");
        cellValue.appendChild(inUnit);
    } else {
        cellValue.textContent = showNumber(v.value) + (field && field.unit ? " " + field.unit : "");
    }
    tr.querySelector(".raw").textContent = v.raw;
}

function showValues(values) {
    for (const [block, parts] of Object.entries(values.blocks)) {
        for (const [field, v] of Object.entries(parts.parameters)) {
            showValue(`${block}.${field}`, v);
        }
        for (const [field, v] of Object.entries(parts.outputs)) {
            showValue(`${block}.${field}`, v);
        }
    }
    for (const ports of [values.inports, values.outports]) {
        for (const [name, v] of Object.entries(ports)) {
            showValue(name, v);
        }
    }
    // Inputs show the signal that feeds them.
    for (const block of state.model.blocks) {
        for (const f of block.fields) {
            if (f.kind === "input" && f.source) {
                const [src, out] = f.source.split(".");
                const v = values.blocks[src] && values.blocks[src].outputs[out];
                showValue(`${block.name}.${f.name}`, v);
            }
        }
    }
    $("values-age").textContent = "read " + new Date().toLocaleTimeString();
}

async function submitEdit(tr, field, name, input) {
    const answer = tr.querySelector(".answer");
    let body;
    try {
        body = parseEdit(input.value, field);
    } catch (e) {
        answer.className = "answer bad";
        answer.textContent = e.message;
        input.classList.add("invalid");
        return;
    }
    input.disabled = true;
    answer.className = "answer busy";
    answer.textContent = "writing…";
    const r = await api("POST", "/api/param", Object.assign({name}, body));
    input.disabled = !canEdit();
    if (r.ok) {
        showValue(name, r.body);
        answer.className = "answer ok";
        answer.textContent = `✓ read back ${showNumber(r.body.value)} (${r.body.raw})` + (r.body.note ? ` — ${r.body.note}` : "");
        input.value = "";
        input.classList.remove("invalid");
        log(`${name} = ${showNumber(r.body.value)} (${r.body.raw})`, "ok");
    } else {
        answer.className = "answer bad";
        answer.textContent = "✗ " + r.body.error;
        log(`${name}: ${r.body.error}`, "error");
    }
}

function filterModel() {
    const q = $("model-filter").value.trim().toLowerCase();
    document.querySelectorAll("#model-table tbody tr").forEach((tr) => {
        tr.hidden = q !== "" && !tr.dataset.name.toLowerCase().includes(q) && !tr.dataset.group.toLowerCase().includes(q);
    });
}

// ---- watch ----------------------------------------------------------------------

function buildWatchList() {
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

async function applyWatch() {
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
    const r = await api("POST", "/api/watch", {signals, intervalMs});
    if (!r.ok) {
        log("watch: " + r.body.error, "error");
    }
}

function startWatch(config) {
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
    w.plot = w.names.length ? Charts.create($("watch-plot"), w.names, {height: 280, types: config.signals.map((s) => s.type),
                                                                      onZoom: (z) => { w.zoomed = z; w.dirty = true; }}) : null;
    if (!w.names.length) {
        $("watch-plot").textContent = "Choose signals and press Watch.";
    }
}

function addSample(s) {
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

function redrawWatch() {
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

function watchCsv() {
    const w = state.watch;
    const lines = ["time_s," + w.names.join(",")];
    for (let i = 0; i < w.data[0].length; i++) {
        lines.push(w.data.map((col) => col[i] ?? "").join(","));
    }
    Charts.download("watch.csv", new Blob([lines.join("\n") + "\n"], {type: "text/csv"}));
}

// ---- scope ----------------------------------------------------------------------

function signalOptions(select, chosen) {
    select.textContent = "";
    for (const s of state.model.signals) {
        const o = document.createElement("option");
        o.value = s.name;
        o.textContent = s.name;
        select.appendChild(o);
    }
    if (chosen) {
        select.value = chosen;
    }
}

function addChannel(name) {
    const box = $("scope-channels");
    if (box.children.length >= state.model.scope.maxChannels) {
        return;
    }
    const row = document.createElement("div");
    row.className = "channel";
    const swatch = document.createElement("span");
    swatch.className = "swatch";
    const select = document.createElement("select");
    select.setAttribute("aria-label", "scope channel");
    signalOptions(select, name);
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "small ghost";
    remove.textContent = "✕";
    remove.title = "remove channel";
    remove.addEventListener("click", () => { row.remove(); colourChannels(); });
    row.append(swatch, select, remove);
    box.appendChild(row);
    colourChannels();
}

function colourChannels() {
    const rows = [...document.querySelectorAll("#scope-channels .channel")];
    rows.forEach((r, i) => { r.querySelector(".swatch").style.background = Charts.color(i); });
    $("scope-add").disabled = rows.length >= state.model.scope.maxChannels;
}

function showScopeMode() {
    const mode = $("scope-mode").value;
    const triggered = mode !== "linear";
    for (const id of ["scope-trigger", "scope-level", "scope-edge"]) {
        $(id).closest("label").hidden = !triggered;
    }
    $("scope-pre").closest("label").hidden = mode !== "ring";
    $("scope-wait").closest("label").hidden = mode !== "after";
}

function scopeRequest() {
    const channels = [...document.querySelectorAll("#scope-channels select")].map((s) => s.value);
    if (!channels.length) {
        throw new Error("choose at least one channel");
    }
    const prescaler = Number($("scope-prescaler").value);
    if (!Number.isInteger(prescaler) || prescaler < 0 || prescaler > 65535) {
        throw new Error("the prescaler is an integer from 0 to 65535");
    }
    const mode = $("scope-mode").value;
    const request = {channels, prescaler, mode: mode === "ring" ? "ring" : "linear"};
    if (mode === "linear") {
        return request;
    }
    request.trigger = $("scope-trigger").value;
    request.edge = $("scope-edge").value;
    const field = state.fields.get(request.trigger);
    const level = Number($("scope-level").value);
    if ($("scope-level").value.trim() === "" || !Number.isFinite(level)) {
        throw new Error("the trigger level is a number");
    }
    if (field) {
        parseEdit(String(level), field);  // throws with the type's range
    }
    request.level = level;
    if (mode === "ring") {
        const pre = Number($("scope-pre").value);
        if (!(pre >= 0 && pre <= 100)) {
            throw new Error("the pre-trigger share is 0 to 100 %");
        }
        request.preTrigger = pre / 100;
    } else {
        const wait = Number($("scope-wait").value);
        if (!Number.isInteger(wait) || wait < 1) {
            throw new Error("the wait is a whole number of records, 1 or more");
        }
        request.waitRecords = wait;
    }
    return request;
}

async function armScope() {
    let request;
    try {
        request = scopeRequest();
    } catch (e) {
        log("scope: " + e.message, "error");
        showScopePhase({phase: "error", error: e.message});
        return;
    }
    const r = await api("POST", "/api/scope/arm", request);
    if (!r.ok) {
        log("scope: " + r.body.error, "error");
        showScopePhase({phase: "error", error: r.body.error});
    }
}

const kPhaseBadges = {
    armed: ["armed", "badge-wait"],
    waiting: ["waiting for trigger", "badge-wait"],
    triggered: ["triggered", "badge-run"],
    recording: ["recording", "badge-run"],
    uploading: ["uploading", "badge-run"],
    done: ["done", "badge-ok"],
    stopped: ["stopped", ""],
    error: ["error", "badge-bad"],
    idle: ["idle", ""],
};

function showScopePhase(e) {
    let phase = e.phase;
    if (phase === "capturing") {
        phase = /waiting/.test(e.detail) ? "waiting" : /after the trigger/.test(e.detail) ? "triggered" : "recording";
    }
    state.scope.phase = phase;
    const [text, cls] = kPhaseBadges[phase] || [phase, ""];
    $("scope-state").textContent = text;
    $("scope-state").className = "badge " + cls;
    const bar = $("scope-bar");
    let detail = "";
    if (phase === "uploading") {
        bar.style.width = (e.total ? (100 * e.done / e.total) : 0).toFixed(1) + "%";
        detail = `${bytesText(e.done)} of ${bytesText(e.total)} · ${bytesText(Math.round(e.bytesPerSecond || 0))}/s`;
    } else if (phase === "recording" && e.total) {
        bar.style.width = (100 * e.done / e.total).toFixed(1) + "%";
        detail = `${bytesText(e.done)} of ${bytesText(e.total)} recorded`;
    } else if (phase === "done") {
        bar.style.width = "100%";
        detail = `${e.records} records, ${bytesText(e.bytes)} at ${bytesText(Math.round(e.bytesPerSecond || 0))}/s`;
    } else if (phase === "error") {
        bar.style.width = "0";
        detail = e.error;
    } else {
        bar.style.width = "0";
        detail = e.detail || "";
    }
    $("scope-detail").textContent = detail;
    $("scope-detail").className = phase === "error" ? "hint bad" : "hint";
    if (phase === "error" && e.error && e.phase === "error" && state.scope.lastError !== e.error) {
        state.scope.lastError = e.error;
    }
    applyEditability();
    if (phase === "done" && e.number && e.number !== state.scope.shown) {
        loadCapture();
    }
}

async function loadCapture() {
    const r = await api("GET", "/api/scope/capture");
    if (!r.ok) {
        log("capture: " + r.body.error, "error");
        return;
    }
    const c = r.body;
    state.scope.capture = c;
    state.scope.shown = c.number;
    const names = c.columns.map((col) => col.name);
    if (state.scope.plot) {
        state.scope.plot.destroy();
    }
    state.scope.plot = Charts.create($("scope-plot"), names, {height: 300, timeLabel: "time from trigger (s)",
                                                              types: c.columns.map((col) => col.type)});
    if (state.scope.plot) {
        state.scope.plot.setData([c.time].concat(c.columns.map((col) => col.values)));
    }
    const period = c.periodSeconds * 1000;
    $("scope-summary").textContent = `${c.records} records, ${c.ring ? "ring capture, time 0 at the trigger record" : "linear capture"}, ${period.toFixed(1)} ms per record (${(c.records * period / 1000).toFixed(3)} s).`;
    log(`capture ${c.number}: ${c.records} records of ${names.join(", ")}`, "ok");
}

async function scopeCsv() {
    try {
        const r = await fetch("/api/scope/capture.csv");
        if (!r.ok) {
            const e = await r.json();
            throw new Error(e.error);
        }
        Charts.download("capture.csv", await r.blob());
    } catch (e) {
        log("CSV export: " + e.message, "error");
    }
}

async function scopePng() {
    if (!state.scope.plot) {
        log("PNG export: no capture yet", "error");
        return;
    }
    const c = state.scope.capture;
    const blob = await Charts.toPng(state.scope.plot, `${state.model.image} scope: ${c.columns.map((x) => x.name).join(", ")}`);
    Charts.download("capture.png", blob);
}

// ---- event stream ---------------------------------------------------------------

function connectEvents() {
    const events = new EventSource("/api/events");
    events.onopen = () => {
        if (!state.serverUp) {
            state.serverUp = true;
            log("connected to the dashboard server", "ok");
        }
    };
    events.onerror = () => {
        if (state.serverUp) {
            state.serverUp = false;
            state.connected = false;
            $("link-state").className = "pill pill-bad";
            $("link-state").textContent = "server gone";
            banner("The dashboard server does not answer; this page reconnects when it is back (a restarted server prints a new URL).");
            log("lost the dashboard server", "error");
            applyEditability();
        }
    };
    events.addEventListener("target", (e) => showTarget(JSON.parse(e.data)));
    events.addEventListener("values", (e) => showValues(JSON.parse(e.data)));
    events.addEventListener("parameter", (e) => showValue(JSON.parse(e.data).name, JSON.parse(e.data)));
    events.addEventListener("state", (e) => { $("t-state").textContent = JSON.parse(e.data).targetState; });
    events.addEventListener("watch", (e) => startWatch(JSON.parse(e.data)));
    events.addEventListener("sample", (e) => addSample(JSON.parse(e.data)));
    events.addEventListener("watchError", (e) => {
        const error = JSON.parse(e.data).error;
        if (error !== state.watch.lastError) {
            state.watch.lastError = error;
            log("watch: " + error, "error");
        }
    });
    events.addEventListener("scope", (e) => showScopePhase(JSON.parse(e.data)));
}

// ---- start ----------------------------------------------------------------------

function takeToken() {
    const params = new URLSearchParams(location.search);
    if (params.has("token")) {
        sessionStorage.setItem("tolk-token", params.get("token"));
        // Out of the address bar, the history and any screenshot.
        history.replaceState(null, "", location.pathname);
    }
    state.token = sessionStorage.getItem("tolk-token");
}

async function start() {
    takeToken();
    const r = await api("GET", "/api/model");
    if (!r.ok) {
        banner("Cannot load the model description: " + r.body.error);
        return;
    }
    state.model = r.body;
    $("image-name").textContent = state.model.image;
    $("link-name").textContent = state.model.link;
    document.title = `tolk · ${state.model.image}`;
    buildModelTable();
    buildWatchList();
    const first = (state.model.signals.find((s) => /\.out$/.test(s.name)) || state.model.signals[0] || {}).name;
    signalOptions($("scope-trigger"), first);
    addChannel(first);
    showScopeMode();
    startWatch({signals: [], intervalMs: 50});

    $("state-set").addEventListener("click", setTargetState);
    $("model-filter").addEventListener("input", filterModel);
    $("watch-filter").addEventListener("input", () => {
        const q = $("watch-filter").value.trim().toLowerCase();
        document.querySelectorAll("#watch-list label").forEach((l) => { l.hidden = q !== "" && !l.dataset.name.toLowerCase().includes(q); });
    });
    $("watch-apply").addEventListener("click", applyWatch);
    $("watch-pause").addEventListener("click", () => {
        state.watch.paused = !state.watch.paused;
        $("watch-pause").textContent = state.watch.paused ? "Resume" : "Pause";
    });
    $("watch-clear").addEventListener("click", () => {
        state.watch.data = [[]].concat(state.watch.names.map(() => []));
        state.watch.zoomed = false;
        state.watch.dirty = true;
    });
    $("watch-csv").addEventListener("click", watchCsv);
    $("watch-window").addEventListener("change", () => { state.watch.dirty = true; });
    $("scope-add").addEventListener("click", () => addChannel());
    $("scope-mode").addEventListener("change", showScopeMode);
    $("scope-form").addEventListener("submit", (e) => e.preventDefault());
    $("scope-arm").addEventListener("click", armScope);
    $("scope-stop").addEventListener("click", async () => {
        const s = await api("POST", "/api/scope/stop", {});
        if (!s.ok) {
            log("scope stop: " + s.body.error, "error");
        }
    });
    $("scope-csv").addEventListener("click", scopeCsv);
    $("scope-png").addEventListener("click", scopePng);
    applyEditability();
    connectEvents();
    requestAnimationFrame(redrawWatch);
}

start();
