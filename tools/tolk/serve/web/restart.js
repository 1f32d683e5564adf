// A target restart as the server saw it: a banner in every tab with what was lost and
// one button that puts the tuned values back. Answers read back before the restart
// describe the old run, so they are cleared.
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
    $("restart-restore").hidden = lost.length === 0;
    box.hidden = false;
    document.querySelectorAll("#model-table .answer").forEach((a) => {
        a.className = "answer";
        a.textContent = "";
    });
    log("target restarted: " + r.message, "error");
}

export async function restoreTuned() {
    const button = $("restart-restore");
    button.disabled = true;
    const r = await api("POST", "/api/v1/restart/restore", {});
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
