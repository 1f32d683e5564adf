// The scope: the capture form, its progress, and the last capture plotted and
// exported.
import {$, api, applyEditability, bytesText, log, state} from "./page.js";
import {parseEdit} from "./model.js";
import {buildChecklist, checklistBoxes} from "./checklist.js";
import {accept, refuse} from "./refusal.js";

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

// The channels in the order they were ticked: the order of the capture's columns.
export function buildScopeChannels() {
    const list = $("scope-channels");
    const sync = buildChecklist(list, (name, box) => {
        accept(list);
        const chosen = state.scope.channels;
        if (box.checked && chosen.length >= state.model.scope.maxChannels) {
            refuse(list, `the scope records at most ${state.model.scope.maxChannels} channels`,
                   () => { box.checked = false; });
            return;
        }
        state.scope.channels = box.checked ? chosen.concat(name) : chosen.filter((n) => n !== name);
        colourChannels();
    });
    for (const label of list.querySelectorAll("label")) {
        const swatch = document.createElement("span");
        swatch.className = "swatch";
        label.querySelector("input").after(swatch);
    }
    sync();
    $("scope-form").addEventListener("input", (e) => {
        if (e.target.id) {
            accept(e.target);
        }
    });
    keepInForce();
}

export function addChannel(name) {
    const box = checklistBoxes($("scope-channels")).find((b) => b.value === name);
    if (box && !box.checked && state.scope.channels.length < state.model.scope.maxChannels) {
        box.checked = true;
        state.scope.channels = state.scope.channels.concat(name);
        colourChannels();
    }
}

function colourChannels() {
    for (const label of $("scope-channels").querySelectorAll("label")) {
        const i = state.scope.channels.indexOf(label.dataset.name);
        label.querySelector(".swatch").style.background = i < 0 ? "transparent" : Charts.color(i);
    }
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

// A setting the page refuses before asking the target, with the field it concerns.
class FieldError extends Error {
    constructor(field, message) {
        super(message);
        this.field = field;
    }
}

function scopeRequest() {
    const channels = state.scope.channels.slice();
    if (!channels.length) {
        throw new FieldError($("scope-channels"), "choose at least one channel");
    }
    const prescaler = Number($("scope-prescaler").value);
    if (!Number.isInteger(prescaler) || prescaler < 0 || prescaler > 65535) {
        throw new FieldError($("scope-prescaler"), "the prescaler is an integer from 0 to 65535");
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
        throw new FieldError($("scope-level"), "the trigger level is a number");
    }
    if (field) {
        try {
            parseEdit(String(level), field);  // throws with the type's range
        } catch (e) {
            throw new FieldError($("scope-level"), e.message);
        }
    }
    request.level = level;
    if (mode === "ring") {
        const pre = Number($("scope-pre").value);
        if ($("scope-pre").value.trim() === "" || !(pre >= 0 && pre <= 100)) {
            throw new FieldError($("scope-pre"), "the pre-trigger share is 0 to 100 %");
        }
        request.preTrigger = pre / 100;
    } else {
        const wait = Number($("scope-wait").value);
        if (!Number.isInteger(wait) || wait < 1) {
            throw new FieldError($("scope-wait"), "the wait is a whole number of records, 1 or more");
        }
        request.waitRecords = wait;
    }
    return request;
}

// The form's fields as the last capture the target took them (the page's defaults
// before the first): a refused field goes back to its value here.
const inForce = new Map();
const kScopeFields = ["scope-mode", "scope-trigger", "scope-level", "scope-edge", "scope-pre", "scope-wait",
                      "scope-prescaler"];

function keepInForce() {
    for (const id of kScopeFields) {
        inForce.set(id, $(id).value);
    }
}

// Which field a refusal from the server concerns, by the request member it names.
const kRequestFields = [[/"?prescaler"?/i, "scope-prescaler"], [/"?preTrigger"?|pre-trigger/i, "scope-pre"],
                        [/"?waitRecords"?/i, "scope-wait"], [/level|"value"/i, "scope-level"],
                        [/"?edge"?/i, "scope-edge"], [/"?trigger"?/i, "scope-trigger"],
                        [/channel/i, "scope-channels"]];

function refuseScope(field, message) {
    refuse(field, message, inForce.has(field.id) ? () => {
        field.value = inForce.get(field.id);
        showScopeMode();
    } : undefined);
    log("scope: " + message, "error");
    showScopePhase({phase: "error", error: message});
}

export async function armScope() {
    for (const id of kScopeFields.concat("scope-channels")) {
        accept($(id));
    }
    let request;
    try {
        request = scopeRequest();
    } catch (e) {
        refuseScope(e.field, e.message);
        return;
    }
    const r = await api("POST", "/api/v1/scope/arm", request);
    if (r.ok) {
        keepInForce();
        return;
    }
    const concerned = kRequestFields.find(([pattern]) => pattern.test(r.body.error));
    if (concerned) {
        refuseScope($(concerned[1]), r.body.error);
    } else {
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

