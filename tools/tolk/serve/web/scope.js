// The scope: the capture form and its run mode (Single, Normal, Auto), its progress
// (a wait for the trigger shows for how long, with Force and Stop at hand), and the
// last capture plotted with its marks and cursors, and exported.
import {$, api, applyEditability, bytesText, log, state} from "./page.js";
import {parseEdit} from "./model.js";
import {attachCursors, drawMarks, showReadout} from "./scope-view.js";
import {scopePngBlob} from "./scope-export.js";
import {buildChecklist, checklistBoxes} from "./checklist.js";
import {accept, refuse} from "./refusal.js";
import {captureOwner} from "./others.js";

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

function triggerIsBool() {
    const source = state.model.signals.find((s) => s.name === $("scope-trigger").value);
    return !!source && source.type === "Bool";
}

export function showScopeMode() {
    const mode = $("scope-mode").value;
    const triggered = mode !== "linear";
    const bool = triggerIsBool();
    for (const id of ["scope-trigger", "scope-edge"]) {
        $(id).closest("label").hidden = !triggered;
    }
    // A Bool is 0 or 1: the level is chosen, not typed.
    $("scope-level").closest("label").hidden = !triggered || bool;
    $("scope-level-bool").closest("label").hidden = !triggered || !bool;
    $("scope-pre").closest("label").hidden = mode !== "ring";
    $("scope-wait").closest("label").hidden = mode !== "after";
    $("scope-auto").closest("label").hidden = $("scope-run").value !== "auto" || !triggered;
}

// The Bool level that fires with the chosen edge: a rising edge goes through 1, a
// falling one through 0.
export function showBoolLevel() {
    $("scope-level-bool").value = $("scope-edge").value === "rising" ? "1" : "0";
    showScopeMode();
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
    const run = $("scope-run").value;
    const request = {channels, prescaler, mode: mode === "ring" ? "ring" : "linear", run};
    if (mode === "linear") {
        if (run === "auto") {
            throw new FieldError($("scope-run"),
                                 "Auto needs a trigger: an immediate capture records at once (Normal repeats it)");
        }
        return request;
    }
    request.trigger = $("scope-trigger").value;
    request.edge = $("scope-edge").value;
    if (triggerIsBool()) {
        request.level = Number($("scope-level-bool").value);
    } else {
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
    }
    if (run === "auto") {
        const wait = Number($("scope-auto").value);
        if (!Number.isInteger(wait) || wait < 0 || wait > 3600000) {
            throw new FieldError($("scope-auto"), "Auto waits 0 to 3600000 ms for a trigger");
        }
        request.autoMs = wait;
    }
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

export async function forceScope() {
    const r = await api("POST", "/api/v1/scope/force", {});
    if (!r.ok) {
        log("scope force: " + r.body.error, "error");
    } else if (!r.body.forcing) {
        log("scope force: " + (r.body.detail || "nothing to force"), "info");
    }
}

// The form's fields as the last capture the target took them (the page's defaults
// before the first): a refused field goes back to its value here.
const inForce = new Map();
const kScopeFields = ["scope-mode", "scope-trigger", "scope-level", "scope-level-bool", "scope-edge", "scope-pre",
                      "scope-wait", "scope-prescaler", "scope-run", "scope-auto"];

function keepInForce() {
    for (const id of kScopeFields) {
        inForce.set(id, $(id).value);
    }
}

// Which field a refusal from the server concerns, by the request member it names.
const kRequestFields = [[/"autoMs"/, "scope-auto"], [/"run"/, "scope-run"], [/"?prescaler"?/i, "scope-prescaler"], [/"?preTrigger"?|pre-trigger/i, "scope-pre"],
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
        // A Bool's level is chosen in a field of its own.
        const id = concerned[1] === "scope-level" && triggerIsBool() ? "scope-level-bool" : concerned[1];
        refuseScope($(id), r.body.error);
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

let waitTicker = null;

// While the scope waits for its trigger the page says for how long, every few tenths
// of a second, so a trigger that never comes is seen and can be forced or stopped.
function showWaiting() {
    const seconds = (Date.now() - state.scope.waitingSince) / 1000;
    $("scope-detail").textContent = `waiting for the trigger for ${seconds.toFixed(1)} s · ` +
        "Force records now, untriggered; Stop ends the run";
}

export function showScopePhase(e) {
    let phase = e.phase;
    if (phase === "capturing") {
        phase = /waiting for the trigger/.test(e.detail) ? "waiting"
            : /after the trigger/.test(e.detail) ? "triggered" : "recording";
    }
    state.scope.phase = phase;
    if (e.run) {
        state.scope.run = e.run;
    }
    // A run goes on after a capture in Normal and Auto.
    state.scope.running = !["idle", "stopped", "error"].includes(phase) &&
        !(phase === "done" && state.scope.run === "single");
    if (phase === "waiting") {
        if (state.scope.waitingSince === null) {
            state.scope.waitingSince = Date.now();
            waitTicker = setInterval(showWaiting, 200);
        }
    } else {
        state.scope.waitingSince = null;
        clearInterval(waitTicker);
        waitTicker = null;
    }
    const [badge, cls] = kPhaseBadges[phase] || [phase, ""];
    const text = state.scope.run !== "single" && state.scope.running && e.round
        ? `${badge} · ${state.scope.run} #${e.round}` : badge;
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
        detail = `${e.records} records${e.forced ? ", forced (untriggered)" : ""}, ` +
            `${bytesText(e.bytes)} at ${bytesText(Math.round(e.bytesPerSecond || 0))}/s`;
    } else if (phase === "error") {
        bar.style.width = "0";
        detail = e.error;
    } else {
        bar.style.width = "0";
        detail = e.detail || "";
    }
    $("scope-detail").textContent = detail;
    $("scope-detail").className = phase === "error" ? "hint bad" : "hint";
    if (phase === "waiting") {
        showWaiting();
    }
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
    // Cursors stay where they were while the next capture of a run still spans them.
    const t = c.time, cursors = state.scope.cursors;
    for (const w of ["a", "b"]) {
        if (cursors[w] !== null && !(t.length && cursors[w] >= t[0] && cursors[w] <= t[t.length - 1])) {
            cursors[w] = null;
        }
    }
    const triggered = c.trigger && c.trigger.time !== null;
    state.scope.plot = Charts.create($("scope-plot"), names, {
        height: 300, timeLabel: triggered ? "time from trigger (s)" : "time from the first record (s)",
        axes: c.axes, draw: (u) => drawMarks(u, c, cursors), setScale: () => showReadout()});
    if (state.scope.plot) {
        state.scope.plot.setData([c.time].concat(c.columns.map((col) => col.values)));
        attachCursors(state.scope.plot, $("scope-plot"));
    }
    showReadout();
    const period = c.periodSeconds * 1000;
    const kind = c.forced ? "forced: no trigger came, recorded untriggered" : c.ring
        ? "ring capture, time 0 at the trigger record" : "linear capture";
    $("scope-summary").textContent = `${c.records} records, ${kind}, ${period.toFixed(1)} ms per record ` +
        `(${(c.records * period / 1000).toFixed(3)} s). Click the plot for cursors A and B, drag them, ` +
        "or move the active one with the arrow keys (a, b choose it; Esc clears).";
    const owner = captureOwner(c);
    $("scope-owner").hidden = !owner;
    $("scope-owner").textContent = owner;
    log(`capture ${c.number}: ${c.records} records of ${names.join(", ")}${c.forced ? " (forced)" : ""}`, "ok");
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
    const u = state.scope.plot;
    const blob = await scopePngBlob(state.scope.capture, state.scope.cursors,
                                    [u.scales.x.min, u.scales.x.max], {width: u.width, height: u.height},
                                    state.model.image);
    Charts.download("capture.png", blob);
}

