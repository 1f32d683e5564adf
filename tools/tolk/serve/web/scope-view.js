// The plot of the last capture as a scope shows it: the trigger's time and level
// marked, two cursors A and B (a click places one, a drag moves it, the arrow keys
// step the chosen one a record at a time, Shift ten), and a table of what the cursors
// read and what each channel measures over the visible time range.
import {$, state} from "./page.js";
import {channelStats, cursorReadout, nearestIndex, stepCursor, visibleRange} from "./measure.js";

const kCursorColours = {a: "#0f766e", b: "#9333ea"};
const kTriggerColour = "#0f172a";
const kGrab = 6;  // CSS pixels either side of a cursor line that grab it

// Times read best in ms below a second.
export function timeText(s) {
    if (s === null || s === undefined) {
        return "—";
    }
    return Math.abs(s) < 1 ? `${Charts.formatNumber(Number((s * 1000).toPrecision(6)))} ms`
        : `${Charts.formatNumber(s)} s`;
}

export function frequencyText(hz) {
    if (hz === null || hz === undefined || !Number.isFinite(hz)) {
        return "—";
    }
    return hz >= 1000 ? `${Charts.formatNumber(Number((hz / 1000).toPrecision(5)))} kHz`
        : `${Charts.formatNumber(Number(hz.toPrecision(5)))} Hz`;
}

function valueText(v, column) {
    if (v === null || v === undefined) {
        return "—";
    }
    return Charts.formatNumber(Number(v.toPrecision(6))) + (column.unit ? " " + column.unit : "");
}

// The trigger's marks and the cursors on a plot's canvas; `k` scales lines and
// labels for an export drawn larger than the screen.
export function drawMarks(u, capture, cursors, k = 1) {
    const ctx = u.ctx;
    const px = (uPlot.pxRatio || window.devicePixelRatio || 1) * k;
    const {left, top, width, height} = u.bbox;
    ctx.save();
    ctx.beginPath();
    ctx.rect(left, top, width, height);
    ctx.clip();
    ctx.font = `${11 * px}px system-ui, sans-serif`;
    ctx.textBaseline = "top";
    const vertical = (t, colour, label, dashed) => {
        const x = u.valToPos(t, "x", true);
        if (!(x >= left && x <= left + width)) {
            return;
        }
        ctx.strokeStyle = colour;
        ctx.fillStyle = colour;
        ctx.lineWidth = px;
        ctx.setLineDash(dashed ? [4 * px, 3 * px] : []);
        ctx.beginPath();
        ctx.moveTo(x, top);
        ctx.lineTo(x, top + height);
        ctx.stroke();
        ctx.fillText(label, x + 3 * px, top + 2 * px);
    };
    const trigger = capture.trigger;
    if (trigger && trigger.time !== null && trigger.time !== undefined) {
        const x = u.valToPos(trigger.time, "x", true);
        if (x >= left && x <= left + width) {
            vertical(trigger.time, kTriggerColour, "T", true);
        } else {
            // Outside the view (a linear capture after a wait, or zoomed in): its
            // direction and distance at the edge it lies beyond.
            const before = x < left;
            const edge = before ? u.scales.x.min : u.scales.x.max;
            ctx.fillStyle = kTriggerColour;
            ctx.textAlign = before ? "left" : "right";
            ctx.fillText(before ? `← T ${timeText(trigger.time - edge)}` : `T +${timeText(trigger.time - edge)} →`,
                         before ? left + 3 * px : left + width - 3 * px, top + 2 * px);
            ctx.textAlign = "left";
        }
    }
    if (trigger && trigger.column !== null && trigger.column !== undefined && !capture.forced) {
        const plan = Charts.axisPlan(capture.columns.map((c) => c.name), {axes: capture.axes});
        const y = u.valToPos(trigger.level, "a" + plan.of[trigger.column], true);
        if (y >= top && y <= top + height) {
            ctx.strokeStyle = Charts.color(trigger.column);
            ctx.fillStyle = Charts.color(trigger.column);
            ctx.lineWidth = px;
            ctx.setLineDash([4 * px, 3 * px]);
            ctx.beginPath();
            ctx.moveTo(left, y);
            ctx.lineTo(left + width, y);
            ctx.stroke();
            ctx.textAlign = "right";
            ctx.textBaseline = "bottom";
            ctx.fillText(`T ${trigger.edge === "rising" ? "↑" : "↓"} ${Charts.formatNumber(trigger.level)}`,
                         left + width - 4 * px, y - 2 * px);
            ctx.textAlign = "left";
            ctx.textBaseline = "top";
        }
    }
    for (const which of ["a", "b"]) {
        if (cursors[which] !== null) {
            vertical(cursors[which], kCursorColours[which], which.toUpperCase(), false);
        }
    }
    ctx.restore();
}

// What the cursors read and each channel's measurements over [t0, t1], for the page
// and for the export.
export function readout(capture, cursors, t0, t1) {
    const columns = capture.columns.map((c) => c.values);
    const r = cursorReadout(capture.time, columns, cursors.a, cursors.b);
    const range = visibleRange(capture.time, t0, t1);
    const stats = capture.columns.map((c) => channelStats(capture.time, c.values, range));
    return {cursors: r, range, stats};
}

export function cursorLine(r) {
    return `A ${timeText(r.cursors.a && r.cursors.a.time)} · B ${timeText(r.cursors.b && r.cursors.b.time)}` +
        ` · Δt ${timeText(r.cursors.dt)} · 1/Δt ${frequencyText(r.cursors.inverse)}`;
}

// One row per channel: name, A, B, B − A, min, max, mean, RMS, frequency.
export function readoutRows(capture, r) {
    return capture.columns.map((c, k) => {
        const a = r.cursors.a ? r.cursors.a.values[k] : null;
        const b = r.cursors.b ? r.cursors.b.values[k] : null;
        const s = r.stats[k];
        return [c.name, valueText(a, c), valueText(b, c), valueText(a !== null && b !== null ? b - a : null, c),
                valueText(s && s.min, c), valueText(s && s.max, c), valueText(s && s.mean, c),
                valueText(s && s.rms, c), frequencyText(s && s.frequency)];
    });
}

export const kReadoutHeads = ["channel", "A", "B", "B − A", "min", "max", "mean", "RMS", "frequency"];
// The columns of readoutRows in each of the two tables, the cursors' and the
// measurements'.
export const kCursorColumns = [0, 1, 2, 3];
export const kMeasureColumns = [0, 4, 5, 6, 7, 8];
const kReadoutTables = [["scope-cursor-table", kCursorColumns], ["scope-measure", kMeasureColumns]];

function visibleSpan(u) {
    const t = state.scope.capture.time;
    const min = u.scales.x.min ?? t[0];
    const max = u.scales.x.max ?? t[t.length - 1];
    return [min, max];
}

export function showReadout() {
    const u = state.scope.plot, c = state.scope.capture;
    const box = $("scope-readout");
    if (!u || !c) {
        box.hidden = true;
        return;
    }
    box.hidden = false;
    const [t0, t1] = visibleSpan(u);
    const r = readout(c, state.scope.cursors, t0, t1);
    $("scope-cursor-line").textContent = cursorLine(r) +
        ` · active ${state.scope.activeCursor.toUpperCase()}`;
    // Two tables, so that each fits a narrow column: what the cursors read, and what
    // each channel measures over the visible range.
    const rows = readoutRows(c, r);
    kReadoutTables.forEach(([id, columns]) => {
        const table = $(id);
        table.textContent = "";
        const head = table.createTHead().insertRow();
        for (const i of columns) {
            const th = document.createElement("th");
            th.textContent = kReadoutHeads[i];
            head.appendChild(th);
        }
        const body = table.createTBody();
        rows.forEach((cells, k) => {
            const row = body.insertRow();
            row.dataset.name = c.columns[k].name;
            for (const i of columns) {
                const cell = row.insertCell();
                cell.textContent = cells[i];
                if (i === 0) {
                    cell.style.borderLeft = `4px solid ${Charts.color(k)}`;
                }
            }
        });
    });
    $("scope-measure-range").textContent = r.range
        ? `measured over ${timeText(t0)} to ${timeText(t1)}, ${r.range.last - r.range.first + 1} records`
        : "no record in the visible range";
}

function setCursor(which, t) {
    state.scope.cursors[which] = t;
    state.scope.activeCursor = which;
    state.scope.plot.redraw(false);
    showReadout();
}

// Listeners of the plot shown before, taken off when a new capture is plotted.
let detach = () => {};

// The cursors' mouse and keyboard handling on the page's plot.
export function attachCursors(u, element) {
    detach();
    const listeners = [];
    const on = (target, type, handler, capture = false) => {
        target.addEventListener(type, handler, capture);
        listeners.push(() => target.removeEventListener(type, handler, capture));
    };
    detach = () => listeners.splice(0).forEach((off) => off());
    const times = () => state.scope.capture.time;
    const snap = (xCss) => times()[nearestIndex(times(), u.posToVal(xCss, "x"))];
    const near = (xCss) => ["a", "b"].find((w) => state.scope.cursors[w] !== null &&
        Math.abs(u.valToPos(state.scope.cursors[w], "x") - xCss) <= kGrab);
    let dragging = null, down = null;
    const overX = (e) => e.clientX - u.over.getBoundingClientRect().left;
    // Before the plot's own handler, which would start a zoom selection.
    on(element, "mousedown", (e) => {
        if (e.button !== 0 || !u.over.contains(e.target)) {
            return;
        }
        down = {x: e.clientX, y: e.clientY};
        const which = near(overX(e));
        if (which) {
            dragging = which;
            state.scope.activeCursor = which;
            e.stopPropagation();
            e.preventDefault();
        }
    }, true);
    on(window, "mousemove", (e) => {
        if (dragging) {
            setCursor(dragging, snap(Math.min(u.bbox.width / (uPlot.pxRatio || 1), Math.max(0, overX(e)))));
        }
    });
    on(window, "mouseup", (e) => {
        if (dragging) {
            dragging = null;
            down = null;
            return;
        }
        if (down && Math.abs(e.clientX - down.x) < 3 && Math.abs(e.clientY - down.y) < 3 &&
            u.over.contains(e.target)) {
            // A click: the first places A, the second B, later ones the nearer of the two.
            const x = overX(e);
            const c = state.scope.cursors;
            const which = c.a === null ? "a" : c.b === null ? "b"
                : Math.abs(u.valToPos(c.a, "x") - x) <= Math.abs(u.valToPos(c.b, "x") - x) ? "a" : "b";
            setCursor(which, snap(x));
        }
        down = null;
    });
    element.tabIndex = 0;
    element.setAttribute("aria-label", "scope plot: click to place cursors A and B, arrow keys move the active one");
    on(element, "keydown", (e) => {
        const c = state.scope.cursors;
        const which = state.scope.activeCursor;
        if (e.key === "a" || e.key === "b") {
            state.scope.activeCursor = e.key;
            showReadout();
        } else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
            const [t0, t1] = visibleSpan(u);
            const from = c[which] === null ? (t0 + t1) / 2 : c[which];
            const steps = (e.key === "ArrowLeft" ? -1 : 1) * (e.shiftKey ? 10 : 1);
            setCursor(which, c[which] === null ? stepCursor(times(), from, 0) : stepCursor(times(), from, steps));
        } else if (e.key === "Escape") {
            c.a = null;
            c.b = null;
            u.redraw(false);
            showReadout();
        } else {
            return;
        }
        e.preventDefault();
    });
}
