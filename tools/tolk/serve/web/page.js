// What every part of the page shares: the page's state, the messages card and the
// banner, the server's JSON API, number formatting, and which controls a page may use.
export const $ = (id) => document.getElementById(id);

// This tab's name for itself, on its event stream and its requests: the server sends
// each tab its own watch, and tells the other tabs which one made a change.
function newTabName() {
    const bytes = crypto.getRandomValues(new Uint8Array(8));
    return "tab-" + Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export const state = {
    tab: newTabName(),
    token: null,
    model: null,
    fields: new Map(),  // "block.field" or port name -> field description
    connected: false,
    serverUp: false,
    matches: false,
    lastTarget: null,
    tokenRefused: false,  // the server refused the token this page holds
    restart: null,  // the restart the server reported and nobody has put right
    watch: {names: [], signals: [], version: -1, intervalMs: 50, data: [[]], paused: false, zoomed: false,
            plot: null, dirty: false, arrivals: [], lastError: "", clock: false},
    valuesAt: 0,  // when the model's values were last read (Date.now())
    scope: {plot: null, capture: null, shown: 0, phase: "idle", channels: [], running: false, run: "single",
            cursors: {a: null, b: null}, activeCursor: "a", waitingSince: null},
};
window.dashboard = state;  // for the browser test and for a curious engineer's console

export const kMaxWatchChannels = 8;
export const kMaxWatchPoints = 6000;

// ---- messages -------------------------------------------------------------------

export function log(text, level = "info") {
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

export function banner(text, level = "error") {
    const b = $("banner");
    b.hidden = !text;
    b.textContent = text || "";
    b.className = "banner banner-" + level;
}

// ---- API ------------------------------------------------------------------------

export async function api(method, path, body) {
    // The token goes with reads too: a server open beyond this machine wants it.
    const headers = state.token ? {"X-Tolk-Token": state.token} : {};
    headers["X-Tolk-Tab"] = state.tab;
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
        if (r.status === 403 && method === "POST" && json && json.kind === "forbidden") {
            tokenRefused();
        }
        return {ok: r.ok, status: r.status, body: json};
    } catch (e) {
        return {ok: false, status: 0, body: {error: "the dashboard server does not answer (" + e.message + ")"}};
    }
}

// ---- formatting -----------------------------------------------------------------

export function showNumber(v) {
    if (v === null || v === undefined) {
        return "—";
    }
    return Charts.formatNumber(v);
}

export function bytesText(n) {
    return n >= 1024 ? (n / 1024).toFixed(1) + " KiB" : n + " B";
}

// The server no longer takes this page's token: it was started with --new-token.
export function tokenRefused() {
    if (!state.tokenRefused) {
        state.tokenRefused = true;
        $("token-banner").hidden = false;
        log("the server refuses this page's token", "error");
        applyEditability();
    }
}

export function canEdit() {
    return state.connected && state.matches && !!state.token && !state.tokenRefused;
}

export function applyEditability() {
    const on = canEdit();
    document.querySelectorAll("#model-table input").forEach((i) => { i.disabled = !on; });
    $("state-select").disabled = !on;
    $("state-set").disabled = !on;
    document.querySelectorAll(".needs-edit").forEach((c) => { c.disabled = !on; });
    $("scope-arm").disabled = !on || state.scope.running;
    $("scope-force").disabled = !on || state.scope.phase !== "waiting";
    $("watch-apply").disabled = !state.token;
}

// ---- target ---------------------------------------------------------------------

