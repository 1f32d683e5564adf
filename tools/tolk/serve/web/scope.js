// The scope: the capture form, its progress, and the last capture plotted and
// exported.
import {$, api, applyEditability, bytesText, log, state} from "./page.js";
import {parseEdit} from "./model.js";

// ---- scope ----------------------------------------------------------------------

export function signalOptions(select, chosen) {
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

export function addChannel(name) {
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

export function showScopeMode() {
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

export async function armScope() {
    let request;
    try {
        request = scopeRequest();
    } catch (e) {
        log("scope: " + e.message, "error");
        showScopePhase({phase: "error", error: e.message});
        return;
    }
    const r = await api("POST", "/api/v1/scope/arm", request);
    if (!r.ok) {
        log("scope: " + r.body.error, "error");
        showScopePhase({phase: "error", error: r.body.error});
    }
}

const kPhaseBadges = {
    armed: ["armed", "badge-wait"],
    queued: ["queued", "badge-wait"],
    waiting: ["waiting for trigger", "badge-wait"],
    triggered: ["triggered", "badge-run"],
    recording: ["recording", "badge-run"],
    uploading: ["uploading", "badge-run"],
    done: ["done", "badge-ok"],
    stopped: ["stopped", ""],
    error: ["error", "badge-bad"],
    idle: ["idle", ""],
};

export function showScopePhase(e) {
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
    const r = await api("GET", "/api/v1/scope/capture");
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
                                                              axes: c.axes});
    if (state.scope.plot) {
        state.scope.plot.setData([c.time].concat(c.columns.map((col) => col.values)));
    }
    const period = c.periodSeconds * 1000;
    $("scope-summary").textContent = `${c.records} records, ${c.ring ? "ring capture, time 0 at the trigger record" : "linear capture"}, ${period.toFixed(1)} ms per record (${(c.records * period / 1000).toFixed(3)} s).`;
    log(`capture ${c.number}: ${c.records} records of ${names.join(", ")}`, "ok");
}

export async function scopeCsv() {
    try {
        const r = await fetch("/api/v1/scope/capture.csv", {headers: state.token ? {"X-Tolk-Token": state.token} : {}});
        if (!r.ok) {
            const e = await r.json();
            throw new Error(e.error);
        }
        Charts.download("capture.csv", await r.blob());
    } catch (e) {
        log("CSV export: " + e.message, "error");
    }
}

export async function scopePng() {
    if (!state.scope.plot) {
        log("PNG export: no capture yet", "error");
        return;
    }
    const c = state.scope.capture;
    const blob = await Charts.toPng(state.scope.plot, `${state.model.image} scope: ${c.columns.map((x) => x.name).join(", ")}`);
    Charts.download("capture.png", blob);
}

