// What the other tabs and clients of the server did, for this tab's log: every edit,
// state change and capture reaches every tab as an event naming the tab that made it
// (a page's own requests carry its name), so each tab logs the others' and knows which
// capture is not its own.
import {log, state} from "./page.js";
import {formatTyped} from "./format.js";

function who(e) {
    return e.tab ? "another tab" : "a client";
}

function mine(e) {
    return e.tab !== undefined && e.tab === state.tab;
}

export function logParameter(e) {
    if (!mine(e)) {
        const field = state.fields.get(e.name);
        log(`${who(e)}: ${e.name} = ${formatTyped(e.value, field ? field.type : e.type)} (${e.raw})`, "info");
    }
}

export function logState(e) {
    if (!mine(e)) {
        log(`${who(e)}: target state set to ${e.targetState}`, "info");
    }
}

export function logScope(e) {
    if (mine(e) || e.tab === undefined) {
        return;
    }
    if (e.phase === "armed" && !(e.round > 1)) {  // a Normal or Auto run re-arms after each capture
        log(`${who(e)} armed the scope${e.run && e.run !== "single" ? ` (${e.run})` : ""}: ` +
            `${(e.channels || []).join(", ")}`, "info");
    } else if (e.phase === "done") {
        log(`${who(e)}'s capture ${e.number} is done: ${e.records} records`, "info");
    } else if (e.phase === "error") {
        log(`${who(e)}'s capture failed: ${e.error}`, "error");
    }
}

// Whose capture this is and how it was taken, when this tab did not arm it: its form
// may hold other settings than the ones the plot shows.
export function captureOwner(c) {
    if (!c.tab || c.tab === state.tab) {
        return "";
    }
    const s = c.settings || {};
    const how = s.trigger ? `trigger ${s.trigger} ${s.edge} through ${s.level}` : "untriggered";
    return `Armed in another tab: ${c.columns.map((col) => col.name).join(", ")}, ${how}, ` +
        `prescaler ${s.prescaler}${s.ring ? `, ${Math.round(100 * s.preTrigger)} % before the trigger` : ""}.`;
}
