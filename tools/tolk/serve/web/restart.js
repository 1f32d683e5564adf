// A target restart as the server saw it: a banner in every tab with what was lost and
// one button that puts back the tuned values, or a set kept on the server if one is
// chosen beside it. Answers read back before the restart describe the old run, so they
// are cleared.
import {$, api, log, state} from "./page.js";

export function showRestart(r) {
    const box = $("restart-banner");
    state.restart = r;
    if (!r) {
        box.hidden = true;
        return;
    }
    const lost = r.lost || [];
    const when = new Date(r.time * 1000).toLocaleTimeString();
    $("restart-text").textContent = `The target restarted (${when}): ${r.message}. ` +
        (lost.length === 0 ? "No tuned parameter was lost."
            : `Lost: ${lost.map((p) => `${p.name} ${p.tuned} → ${p.now}`).join(", ")}.`);
    fillChoice(lost.length > 0);
    box.hidden = false;
    document.querySelectorAll("#model-table .answer").forEach((a) => {
        a.className = "answer";
        a.textContent = "";
    });
    log("target restarted: " + r.message, "error");
}

// The tuned values first (when any were lost), then every readable kept set.
async function fillChoice(tunedLost) {
    const choice = $("restart-choice");
    choice.replaceChildren();
    if (tunedLost) {
        choice.append(new Option("the tuned values", ""));
    }
    $("restart-put").hidden = !tunedLost;
    const r = await api("GET", "/api/v1/sets");
    if (!r.ok) {
        return;
    }
    for (const s of r.body.sets.filter((k) => !k.error)) {
        choice.append(new Option("the set " + s.name, s.name));
    }
    $("restart-put").hidden = choice.options.length === 0;
}

export async function restoreTuned() {
    const button = $("restart-restore");
    const name = $("restart-choice").value;
    button.disabled = true;
    let body = {};
    if (name) {
        const file = await api("GET", "/api/v1/sets/file?name=" + encodeURIComponent(name));
        if (!file.ok) {
            button.disabled = false;
            log(`putting back the set ${name}: ` + file.body.error, "error");
            return;
        }
        body = {set: file.body};
    }
    const r = await api("POST", "/api/v1/restart/restore", body);
    button.disabled = false;
    if (!r.ok) {
        log("putting the tuned values back: " + r.body.error, "error");
    }
}

export function showRestored(r) {
    const changed = r.parameters.filter((p) => p.outcome === "changed");
    const refused = r.parameters.filter((p) => p.outcome === "refused");
    log(`put back ${r.from}: ${changed.length} changed` +
        (changed.length ? ` (${changed.map((p) => `${p.name} ${p.before} → ${p.after}`).join(", ")})` : "") +
        (refused.length ? `; refused: ${refused.map((p) => `${p.name} (${p.reason})`).join(", ")}` : ""),
        refused.length ? "error" : "ok");
}
