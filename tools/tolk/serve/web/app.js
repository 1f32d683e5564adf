// The dashboard page: the target, the model table with in-place editing, the watch
// and the scope, each in a module of its own; this one loads the model, wires the
// controls and follows the event stream. Everything the page shows comes from the
// server's JSON API and its event stream; every change goes out as a POST carrying
// the start-up token.
import {$, api, applyEditability, banner, log, state} from "./page.js";
import {buildModelTable, filterModel, setTargetState, showTarget, showTargetState, showValue, showValues} from "./model.js";
import {addSample, applyWatch, buildWatchList, filterWatch, redrawWatch, resendWatch, setTimeMode, startWatch,
        watchCsv} from "./watch.js";
import {restoreTuned, showRestart, showRestored} from "./restart.js";
import {logParameter, logScope, logState} from "./others.js";
import {showSetEvent, wireSets} from "./sets.js";
import {addChannel, armScope, buildScopeChannels, forceScope, scopeCsv, scopePng, showBoolLevel, showScopeMode,
        showScopePhase, signalOptions} from "./scope.js";
import {enterClicks} from "./keys.js";

// ---- event stream ---------------------------------------------------------------

function connectEvents() {
    // An event stream cannot carry a header; a server open beyond this machine takes
    // the token from the query.
    const events = new EventSource("/api/v1/events?tab=" + state.tab +
                                   (state.token ? "&token=" + encodeURIComponent(state.token) : ""));
    events.onopen = () => {
        if (!state.serverUp) {
            state.serverUp = true;
            log("connected to the dashboard server", "ok");
            resendWatch();  // a restarted server knows no tab's watch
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
    events.addEventListener("parameter", (e) => {
        const p = JSON.parse(e.data);
        showValue(p.name, p);
        logParameter(p);
    });
    events.addEventListener("state", (e) => {
        showTargetState(JSON.parse(e.data).targetState);
        logState(JSON.parse(e.data));
    });
    events.addEventListener("restart", (e) => showRestart(JSON.parse(e.data)));
    events.addEventListener("restored", (e) => showRestored(JSON.parse(e.data)));
    events.addEventListener("parameterSet", (e) => showSetEvent(JSON.parse(e.data)));
    events.addEventListener("watch", (e) => startWatch(JSON.parse(e.data)));
    events.addEventListener("sample", (e) => addSample(JSON.parse(e.data)));
    events.addEventListener("watchError", (e) => {
        const error = JSON.parse(e.data).error;
        if (error !== state.watch.lastError) {
            state.watch.lastError = error;
            log("watch: " + error, "error");
        }
    });
    events.addEventListener("scope", (e) => {
        showScopePhase(JSON.parse(e.data));
        logScope(JSON.parse(e.data));
    });
    // What the other clients of the server (the command line, scripts) did.
    events.addEventListener("activity", (e) => log(JSON.parse(e.data).text, "info"));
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
    const r = await api("GET", "/api/v1/model");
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
    buildScopeChannels();
    addChannel(first);
    showBoolLevel();
    startWatch({signals: [], intervalMs: 50});

    $("state-set").addEventListener("click", setTargetState);
    $("restart-restore").addEventListener("click", restoreTuned);
    $("token-reload").addEventListener("click", () => {
        sessionStorage.removeItem("tolk-token");
        location.reload();
    });
    $("model-filter").addEventListener("input", filterModel);
    $("watch-filter").addEventListener("input", filterWatch);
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
    $("watch-time").addEventListener("change", () => setTimeMode($("watch-time").value === "clock"));
    $("scope-mode").addEventListener("change", showScopeMode);
    $("scope-run").addEventListener("change", showScopeMode);
    $("scope-trigger").addEventListener("change", showBoolLevel);
    $("scope-edge").addEventListener("change", showBoolLevel);
    $("scope-force").addEventListener("click", forceScope);
    $("scope-form").addEventListener("submit", (e) => e.preventDefault());
    $("scope-arm").addEventListener("click", armScope);
    $("scope-stop").addEventListener("click", async () => {
        const s = await api("POST", "/api/v1/scope/stop", {});
        if (!s.ok) {
            log("scope stop: " + s.body.error, "error");
        }
    });
    wireSets();
    $("scope-csv").addEventListener("click", scopeCsv);
    $("scope-png").addEventListener("click", scopePng);
    // Enter in a field applies its form (parameter cells send their own).
    enterClicks($("state-select").parentElement, $("state-set"));
    enterClicks($("watch-card").querySelector(".picker"), $("watch-apply"));
    enterClicks($("scope-form"), $("scope-arm"));
    applyEditability();
    connectEvents();
    requestAnimationFrame(redrawWatch);
}

start();
