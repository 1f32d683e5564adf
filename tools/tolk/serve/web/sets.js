// Parameter sets: the values in force saved on the server under a name or downloaded
// as the file `tolk param save` writes, and a set loaded back from the server's list or
// from a file. A chosen set is first compared with the values in force and with the
// start-up values; a load reports each changed and each refused value.
import {$, api, log, state} from "./page.js";
import {enterClicks} from "./keys.js";
import {accept, refuse} from "./refusal.js";

// The set the comparison shows: {name} kept on the server, {set, source} from a file,
// or null for the values in force against the start-up values.
let chosen = null;

function text(tag, content, className) {
    const cell = document.createElement(tag);
    cell.textContent = content === null || content === undefined ? "—" : content;
    if (className) {
        cell.className = className;
    }
    return cell;
}

export async function refreshSets() {
    const r = await api("GET", "/api/v1/sets");
    const pick = $("set-pick");
    if (!r.ok) {
        log("parameter sets: " + r.body.error, "error");
        return;
    }
    const keep = pick.value;
    pick.replaceChildren(new Option("— choose a kept set —", ""));
    for (const s of r.body.sets) {
        const label = s.error ? `${s.name} (unreadable)` : `${s.name} · ${s.parameters} parameters · ${new Date(s.modified * 1000).toLocaleString()}`;
        const option = new Option(label, s.name);
        option.disabled = !!s.error;
        option.title = s.error || `${s.image}, model ${s.modelIdentifier}`;
        pick.append(option);
    }
    pick.value = r.body.sets.some((s) => s.name === keep) ? keep : "";
    pick.title = "kept in " + r.body.folder;
}

// One row per parameter that differs anywhere: start-up, in force and in the set.
function showDiff(d) {
    const rows = new Map();
    const row = (c) => {
        if (!rows.has(c.name)) {
            rows.set(c.name, {name: c.name, unit: c.unit, set: c.newInUnit ? `${c.new} = ${c.newInUnit}` : c.new});
        }
        return rows.get(c.name);
    };
    const inUnit = (c) => (c.oldInUnit ? `${c.old} = ${c.oldInUnit}` : c.old);
    d.startup.changes.forEach((c) => { row(c).startup = inUnit(c); });
    d.current.changes.forEach((c) => { row(c).current = inUnit(c); });
    const body = $("set-diff").tBodies[0];
    body.replaceChildren();
    for (const r of rows.values()) {
        const tr = document.createElement("tr");
        tr.dataset.name = r.name;
        // A value only one side lists equals the set's there.
        tr.append(text("td", r.name, "field"),
                  text("td", r.startup === undefined ? "= set" : r.startup, "num startup" + (r.startup === undefined ? " same" : "")),
                  text("td", r.current === undefined ? "= set" : r.current, "num current" + (r.current === undefined ? " same" : "")),
                  text("td", r.set, "num inset"),
                  text("td", r.unit || ""));
        body.append(tr);
    }
    const read = new Date(d.startup.read * 1000).toLocaleTimeString();
    const what = chosen ? d.set : "The values in force";
    $("set-chosen").textContent = (d.sameModel ? "" : `${d.set} was saved from another model (${d.image}); loading it is refused. `) +
        (rows.size === 0 ? `${what}: no parameter differs from the start-up values (read ${read}) or the values in force.`
            : `${what}: ${d.startup.changes.length} differ from the start-up values (read ${read}), ${d.current.changes.length} from the values in force.`);
    $("set-diff-wrap").hidden = rows.size === 0;
    $("set-load").hidden = !chosen;
}

async function compare() {
    const body = !chosen ? {} : chosen.name ? {name: chosen.name} : {set: chosen.set, source: chosen.source};
    const r = await api("POST", "/api/v1/sets/diff", body);
    if (!r.ok) {
        $("set-chosen").textContent = r.body.error;
        $("set-diff-wrap").hidden = true;
        $("set-load").hidden = true;
        return;
    }
    showDiff(r.body);
}

export function compareSinceStart() {
    chosen = null;
    $("set-pick").value = "";
    $("set-upload").value = "";
    return compare();
}

export function pickSet() {
    const name = $("set-pick").value;
    $("set-upload").value = "";
    if (!name) {
        return compareSinceStart();
    }
    chosen = {name};
    return compare();
}

export async function uploadSet() {
    const file = $("set-upload").files[0];
    if (!file) {
        return;
    }
    $("set-pick").value = "";
    try {
        chosen = {set: JSON.parse(await file.text()), source: file.name};
    } catch (e) {
        chosen = null;
        $("set-chosen").textContent = `${file.name} is not JSON: ${e.message}`;
        $("set-diff-wrap").hidden = true;
        $("set-load").hidden = true;
        return;
    }
    await compare();
}

function showReport(report, from) {
    const box = $("set-report");
    box.replaceChildren();
    const head = text("p", `Loaded ${from}: ${report.changed.length} changed, ${report.unchanged} already so, ${report.refused.length} refused.`,
                      report.refused.length ? "report-bad" : "report-ok");
    const list = document.createElement("ul");
    report.changed.forEach((c) => list.append(text("li", `${c.name}: ${c.before} → ${c.after}`, "changed")));
    report.refused.forEach((c) => list.append(text("li", `${c.name}: refused: ${c.reason}`, "refused")));
    box.append(head, list);
}

export async function loadSet() {
    if (!chosen) {
        return;
    }
    const button = $("set-load");
    button.disabled = true;
    const r = chosen.name ? await api("POST", "/api/v1/sets/load", {name: chosen.name})
        : await api("POST", "/api/v1/params", {set: chosen.set, source: chosen.source});
    button.disabled = false;
    const report = r.ok ? r.body : r.body.report;
    if (!report) {
        $("set-report").replaceChildren(text("p", "Not loaded: " + r.body.error, "report-bad"));
        return;
    }
    showReport(report, chosen.name ? `set '${chosen.name}'` : chosen.source);
    await compare();
}

export async function saveSet(replace = false) {
    const field = $("set-name");
    const name = field.value.trim();
    const r = await api("POST", "/api/v1/sets/save", {name, replace});
    if (r.status === 409 && !replace && confirm(`A set named '${name}' is kept already. Replace it?`)) {
        return saveSet(true);
    }
    field.classList.toggle("invalid", !r.ok);
    field.title = r.ok ? "" : r.body.error;
    if (!r.ok) {
        // The name stays for mending: there is no name in force to go back to.
        refuse(field, r.body.error);
        log("saving the set: " + r.body.error, "error");
        return;
    }
    accept(field);
    await refreshSets();
}

function download(name, textContent) {
    Charts.download(name, new Blob([textContent], {type: "application/json"}));
}

// The values in force, as the file `tolk param save` writes.
export async function downloadValues() {
    const r = await api("GET", "/api/v1/params");
    if (!r.ok) {
        log("reading the set: " + r.body.error, "error");
        return;
    }
    const stamp = new Date().toISOString().replace(/[:.]/g, "-").slice(0, 19);
    download(`${r.body.image}-${stamp}.json`, JSON.stringify(r.body, null, 2) + "\n");
}

// This tab, another tab, or the client that named itself.
function whoDid(e) {
    return e.tab ? (e.tab === state.tab ? "this tab" : "another tab") : e.by;
}

// Who saved or loaded a set, in every tab's log.
export function showSetEvent(e) {
    if (e.action === "saved") {
        log(`${whoDid(e)} saved set '${e.saved}' (${e.parameters} parameters from ${e.from})`, "ok");
        refreshSets();
    } else if (e.action === "loaded") {
        log(`${whoDid(e)} loaded ${e.source}: ${e.changed} changed, ${e.unchanged} already so, ${e.refused} refused`,
            e.refused ? "error" : "ok");
    }
}

export function wireSets() {
    $("set-save").addEventListener("click", () => saveSet());
    enterClicks($("set-name").parentElement, $("set-save"));
    $("set-download").addEventListener("click", downloadValues);
    $("set-pick").addEventListener("change", pickSet);
    $("set-upload").addEventListener("change", uploadSet);
    $("set-since-start").addEventListener("click", compareSinceStart);
    $("set-load").addEventListener("click", loadSet);
    refreshSets();
}
