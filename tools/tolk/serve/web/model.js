// The target card and the model table: values as the monitor reads them, and
// in-place editing of parameters.
import {$, api, applyEditability, banner, canEdit, log, state} from "./page.js";
import {accept, refuse} from "./refusal.js";
import {formatTyped, rawText} from "./format.js";
import {markValuesRead} from "./indicators.js";

// ---- editing rules: the server's value rules for the field (whether it takes a
// real, the value's range, what raw:N takes), checked here before anything is sent

export function parseEdit(text, field) {
    const t = text.trim();
    if (t === "") {
        throw new Error("enter a value");
    }
    // A number followed by the field's unit is sent as that, and stored over its scale.
    if (field.unit && t.endsWith(field.unit)) {
        const number = t.slice(0, -field.unit.length).trim();
        const n = Number(number);
        if (number === "" || !Number.isFinite(n)) {
            throw new Error(`'${t}' is not a number in ${field.unit}`);
        }
        if (field.rangeMin !== undefined && (n < field.rangeMin || n > field.rangeMax)) {
            throw new Error(`${field.unit} values lie in ${field.rangeMin} .. ${field.rangeMax}`);
        }
        return {inUnit: n};
    }
    const rawMatch = /^raw:\s*(.*)$/i.exec(t);
    if (rawMatch) {
        const n = Number(rawMatch[1]);
        if (!Number.isInteger(n)) {
            throw new Error("raw:N takes an integer");
        }
        if (n < field.rawMin || n > field.rawMax) {
            throw new Error(`raw ${field.type} lies in ${field.rawMin} .. ${field.rawMax}`);
        }
        return {raw: n};
    }
    let n;
    if (field.type === "Bool" && /^(true|false)$/i.test(t)) {
        n = /^true$/i.test(t) ? 1 : 0;
    } else {
        n = Number(t);
    }
    if (!Number.isFinite(n)) {
        throw new Error(`'${t}' is not a number`);
    }
    if (!field.real && !Number.isInteger(n)) {
        throw new Error(`a ${field.type} value is an integer`);
    }
    if (field.min !== undefined && (n < field.min || n > field.max)) {
        throw new Error(`a ${field.type} value lies in ${field.min} .. ${field.max}`);
    }
    return {value: n};
}

export function showTarget(t) {
    const wasConnected = state.connected;
    state.connected = !!t.connected;
    const pill = $("link-state");
    if (!t.connected) {
        pill.className = "pill pill-bad";
        pill.textContent = "link lost";
        banner(`No answer from the target on ${t.link}: ${t.error}. Retrying every second.`);
        if (wasConnected || state.lastTarget === null) {
            log("link lost: " + t.error, "error");
        }
        state.lastTarget = t;
        applyEditability();
        return;
    }
    state.matches = !!t.matches;
    pill.className = "pill " + (t.matches ? "pill-ok" : "pill-bad");
    pill.textContent = t.matches ? "connected" : "other model";
    if (!wasConnected && state.lastTarget !== null) {
        log("link back: the target answers again", "ok");
    }
    if (state.lastTarget === null || !wasConnected) {
        banner(state.token ? "" : "Read-only: open the URL that tolk serve printed (it carries the token) to change the target.",
               "warn");
    }
    state.lastTarget = t;
    $("t-processor").textContent = `${t.processor} (0x${t.processorCode.toString(16).padStart(4, "0").toUpperCase()})`;
    $("t-app").textContent = `version ${t.appVersion}`;
    $("t-build").textContent = `${t.appBuild} (services ${t.serviceBuild})`;
    $("t-buffer").textContent = `${t.maxDataLength} bytes, tables at ${t.tableAddress}`;
    $("t-id").textContent = t.modelIdentifier;
    $("t-id").className = t.matches ? "id-ok" : "id-bad";
    showTargetState(t.targetState);
    const check = $("id-check");
    if (t.matches) {
        check.className = "idcheck ok";
        check.textContent = `Matches ${t.image} (${t.expectedIdentifier}).`;
    } else if (t.buildMismatch) {
        check.className = "idcheck bad";
        check.textContent = `${t.buildMismatch}. Shown read-only, editing is disabled.`;
    } else {
        check.className = "idcheck bad";
        check.textContent = `The target carries ${t.modelIdentifier}, the description is for ${t.image} (${t.expectedIdentifier}): shown read-only, editing is disabled.`;
    }
    applyEditability();
}

// The selector follows the target (so that Set never writes a stale state) except
// while a person is choosing in it.
export function showTargetState(n) {
    $("t-state").textContent = n;
    const select = $("state-select");
    if (document.activeElement !== select) {
        select.value = String(n);
    }
}

export async function setTargetState() {
    const r = await api("POST", "/api/v1/state", {state: Number($("state-select").value)});
    if (r.ok) {
        showTargetState(r.body.targetState);
        accept($("state-select"));
        log(`target state set to ${r.body.targetState}`, "ok");
    } else {
        refuse($("state-select"), r.body.error, () => { $("state-select").value = $("t-state").textContent; });
        log("target state: " + r.body.error, "error");
    }
}

// ---- model table ----------------------------------------------------------------

function cell(tr, text, cls) {
    const td = document.createElement("td");
    if (cls) {
        td.className = cls;
    }
    td.textContent = text;
    tr.appendChild(td);
    return td;
}

export function buildModelTable() {
    const body = $("model-table").tBodies[0];
    body.textContent = "";
    const addRow = (group, groupTitle, first, field, name) => {
        const tr = document.createElement("tr");
        tr.dataset.name = name;
        tr.dataset.group = group;
        if (first) {
            tr.classList.add("group-start");
        }
        const b = cell(tr, first ? group : "", "block");
        if (first && groupTitle) {
            const small = document.createElement("small");
            small.textContent = groupTitle;
            b.appendChild(small);
        }
        const fieldCell = cell(tr, field.name, "field");
        if (field.source) {
            const src = document.createElement("small");
            src.textContent = "← " + field.source;
            fieldCell.appendChild(src);
        }
        const kind = cell(tr, field.kind, "kind");
        const type = document.createElement("small");
        type.textContent = field.type;
        kind.appendChild(type);
        cell(tr, "—", "num value");
        cell(tr, "", "num raw");
        const edit = cell(tr, "", "edit");
        cell(tr, "", "answer");
        if (field.editable) {
            const input = document.createElement("input");
            input.type = "text";
            input.placeholder = field.type === "FiP16" ? `${field.min} .. ${field.max}` : field.type;
            input.setAttribute("aria-label", "new value of " + name);
            input.addEventListener("keydown", (e) => {
                if (e.key === "Enter") {
                    submitEdit(tr, field, name, input);
                }
            });
            input.addEventListener("input", () => {
                try {
                    if (input.value.trim() !== "") {
                        parseEdit(input.value, field);
                    }
                    input.classList.remove("invalid");
                    input.title = "";
                } catch (e) {
                    input.classList.add("invalid");
                    input.title = e.message;
                }
            });
            edit.appendChild(input);
        }
        state.fields.set(name, field);
        body.appendChild(tr);
    };
    for (const block of state.model.blocks) {
        const shown = block.fields.filter((f) => f.kind !== "state");
        shown.forEach((f, i) => addRow(block.name, block.type, i === 0, f, `${block.name}.${f.name}`));
    }
    for (const [group, ports] of [["inports", state.model.inports], ["outports", state.model.outports]]) {
        ports.forEach((p, i) => addRow(group, "", i === 0,
            Object.assign({}, p, {kind: group === "inports" ? "inport" : "outport", editable: false}), p.name));
    }
    applyEditability();
}

export function showValue(name, v) {
    const tr = document.querySelector(`#model-table tr[data-name="${CSS.escape(name)}"]`);
    if (!tr || !v) {
        return;
    }
    const field = state.fields.get(name);
    const type = field ? field.type : v.type;
    const cellValue = tr.querySelector(".value");
    if (field && field.scale && v.value !== null) {
        // Shown in the field's own terms, which is what an edit takes, with the unit value below.
        cellValue.textContent = formatTyped(v.value, type);
        const inUnit = document.createElement("small");
        inUnit.textContent = "= " + formatTyped(v.value * field.scale, type, field.scale) + (field.unit ? " " + field.unit : "");
        cellValue.appendChild(inUnit);
    } else {
        cellValue.textContent = formatTyped(v.value, type) + (field && field.unit && v.value !== null ? " " + field.unit : "");
    }
    tr.querySelector(".raw").textContent = rawText(v.raw, type);
}

export function showValues(values) {
    for (const [block, parts] of Object.entries(values.blocks)) {
        for (const [field, v] of Object.entries(parts.parameters)) {
            showValue(`${block}.${field}`, v);
        }
        for (const [field, v] of Object.entries(parts.outputs)) {
            showValue(`${block}.${field}`, v);
        }
    }
    for (const ports of [values.inports, values.outports]) {
        for (const [name, v] of Object.entries(ports)) {
            showValue(name, v);
        }
    }
    // Inputs as the server read them through their pointer (an inport's too), as the
    // command line reads them.
    for (const [block, parts] of Object.entries(values.blocks)) {
        for (const [field, v] of Object.entries(parts.inputs || {})) {
            showValue(`${block}.${field}`, v);
        }
    }
    markValuesRead();
}

async function submitEdit(tr, field, name, input) {
    const answer = tr.querySelector(".answer");
    let body;
    try {
        body = parseEdit(input.value, field);
    } catch (e) {
        answer.className = "answer bad";
        answer.textContent = e.message;
        input.classList.add("invalid");
        return;
    }
    input.disabled = true;
    answer.className = "answer busy";
    answer.textContent = "writing…";
    const r = await api("POST", "/api/v1/param", Object.assign({name}, body));
    input.disabled = !canEdit();
    if (r.ok) {
        showValue(name, r.body);
        answer.className = "answer ok";
        answer.textContent = `✓ read back ${formatTyped(r.body.value, field.type)} (${r.body.raw})` + (r.body.note ? ` — ${r.body.note}` : "");
        input.value = "";
        input.classList.remove("invalid");
        log(`${name} = ${formatTyped(r.body.value, field.type)} (${r.body.raw})`, "ok");
    } else {
        answer.className = "answer bad";
        answer.textContent = "✗ " + r.body.error;
        log(`${name}: ${r.body.error}`, "error");
    }
}

export function filterModel() {
    const q = $("model-filter").value.trim().toLowerCase();
    document.querySelectorAll("#model-table tbody tr").forEach((tr) => {
        tr.hidden = q !== "" && !tr.dataset.name.toLowerCase().includes(q) && !tr.dataset.group.toLowerCase().includes(q);
    });
}

