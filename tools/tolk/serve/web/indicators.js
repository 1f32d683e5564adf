// Indicators that say how fresh what the page shows is: model values read too long
// ago (or while the link is down) are greyed with their age, the watch meter counts
// only what arrives (0 when nothing does), and a hint names each watched signal that
// moves too fast for the watch interval, with a way to the scope instead.
import {$, state} from "./page.js";
import {aliasing, ageText} from "./format.js";

// Model values come about once a second; older than this they are stale.
const kValuesStaleMs = 3000;

export function markValuesRead() {
    state.valuesAt = Date.now();
    showValuesAge();
}

export function showValuesAge() {
    if (!state.valuesAt) {
        return;
    }
    const age = (Date.now() - state.valuesAt) / 1000;
    const stale = !state.connected || age * 1000 > kValuesStaleMs;
    const table = $("model-table");
    table.classList.toggle("stale", stale);
    const when = new Date(state.valuesAt).toLocaleTimeString();
    const label = $("values-age");
    label.textContent = stale ? `stale: read ${ageText(age)} ago (${when})` : `read ${when}`;
    label.className = stale ? "hint stale-age" : "hint";
    table.title = stale ? `These values were read ${ageText(age)} ago and may have changed since.` : "";
}

setInterval(showValuesAge, 500);

// ---- the watch ------------------------------------------------------------------

let lastHintCheck = 0;

export function showWatchHealth(w, rate, now) {
    const meter = $("watch-rate");
    if (!w.names.length) {
        meter.textContent = "idle";
        meter.className = "meter";
        $("watch-plot").classList.remove("stale");
        return;
    }
    const quiet = w.lastSampleAt === undefined ? 0 : now - w.lastSampleAt;
    const stale = w.lastSampleAt !== undefined && quiet > Math.max(3 * w.intervalMs, 1500);
    meter.textContent = `${rate.toFixed(1)} updates/s` + (w.paused ? " · paused" : "") +
        (stale ? ` · last sample ${ageText(quiet / 1000)} ago` : "");
    meter.className = stale ? "meter stale-age" : "meter";
    $("watch-plot").classList.toggle("stale", stale);
    if (now - lastHintCheck > 1000) {
        lastHintCheck = now;
        showAliasingHint(w);
    }
}

// The last samples of each signal, checked for a signal polled too slowly.
export function showAliasingHint(w) {
    const fast = w.names.filter((name, i) => aliasing(w.data[i + 1].slice(-48)) !== null);
    const box = $("watch-hint");
    const key = fast.join(",") + "@" + w.intervalMs;
    if (box.dataset.key === key) {
        return;
    }
    box.dataset.key = key;
    box.textContent = "";
    box.hidden = fast.length === 0;
    if (!fast.length) {
        return;
    }
    const text = document.createElement("span");
    text.textContent = `${fast.join(", ")} ${fast.length === 1 ? "turns" : "turn"} back on most samples: ` +
        `every ${w.intervalMs} ms is too slow for ${fast.length === 1 ? "it" : "them"}, and the plot shows ` +
        "a slower signal than there is (aliasing). The scope records at the target's own rate.";
    const button = document.createElement("button");
    button.className = "small";
    button.id = "watch-to-scope";
    button.textContent = "Capture with the scope";
    button.addEventListener("click", () => useScope(fast));
    box.append(text, button);
}

// Ticks the signals among the scope's channels (as far as it has channels for them)
// and makes the first its trigger, and takes the person there.
function useScope(names) {
    for (const name of names) {
        const box = document.querySelector(`#scope-channels input[value="${CSS.escape(name)}"]`);
        if (box && !box.checked) {
            box.click();  // the scope's own list handles the tick and its limit
        }
    }
    $("scope-trigger").value = names[0];
    $("scope-card").scrollIntoView({block: "nearest"});
    $("scope-arm").focus();
}
