// The capture as a PNG for a report: drawn anew at twice the plot's size in CSS
// pixels (two image pixels to each, whatever the screen's density), with the
// capture's settings above the plot, and below it the legend with each channel's
// unit and axis, what the cursors read and each channel's measurements, every line
// wrapped to the width so nothing is cut.
import {cursorLine, drawMarks, kCursorColumns, kMeasureColumns, kReadoutHeads, readout, readoutRows,
        timeText} from "./scope-view.js";

export const kExportScale = 2;

// The capture's settings in words, as the CSV's comment gives them.
export function settingsLines(capture, image) {
    const s = capture.settings || {};
    // The level as the source's value (in its unit), not as the request's text.
    const t = capture.trigger;
    const level = t ? Charts.formatNumber(Number(t.level.toPrecision(6))) + (t.unit ? " " + t.unit : "") : "";
    const lines = [`${image} scope capture ${capture.number || ""}`.trim() +
        `: ${capture.records} records of ${capture.columns.map((c) => c.name).join(", ")}`];
    if (capture.forced) {
        lines.push(`trigger ${s.trigger} ${s.edge} through ${level}: forced, no trigger event came, ` +
                   "one buffer recorded untriggered from time 0");
    } else if (s.trigger) {
        lines.push(`trigger ${s.trigger}, ${s.edge} edge through ${level}; ` +
                   (s.ring ? `ring capture, ${Math.round(100 * s.preTrigger)} % of the buffer before the trigger`
                       : `linear capture from ${s.waitRecords} record periods after it`) + "; time 0 at the trigger");
    } else {
        lines.push("no trigger: linear capture from the first record, time 0 there");
    }
    lines.push(`prescaler ${s.prescaler}: a record every ${s.prescaler + 1} samples at ${s.sampleRateHz} Hz, ` +
               `record period ${timeText(s.periodSeconds)}`);
    return lines;
}

// Splits text into lines no wider than `width` in the context's font.
function wrap(ctx, text, width) {
    const out = [];
    let line = "";
    for (const word of text.split(" ")) {
        const next = line ? line + " " + word : word;
        if (line && ctx.measureText(next).width > width) {
            out.push(line);
            line = word;
        } else {
            line = next;
        }
    }
    out.push(line);
    return out;
}

// `span`: [t0, t1] of the plot's visible range; `size`: the plot's CSS size.
export async function scopePngBlob(capture, cursors, span, size, image) {
    const k = kExportScale;
    const names = capture.columns.map((c) => c.name);
    const width = Math.round(size.width * k), plotHeight = Math.round(size.height * k);
    const host = document.createElement("div");
    host.style.cssText = `position: fixed; left: -${width + 100}px; top: 0; width: ${width}px;`;
    document.body.appendChild(host);
    const triggered = capture.trigger && capture.trigger.time !== null;
    let drawn = () => {};
    const plot = Charts.create(host, names, {
        width, height: plotHeight, scale: k, legend: false, axes: capture.axes,
        timeLabel: triggered ? "time from trigger (s)" : "time from the first record (s)",
        draw: (u) => {
            drawMarks(u, capture, cursors, k);
            drawn();
        }});
    try {
        plot.setData([capture.time].concat(capture.columns.map((c) => c.values)));
        if (span[0] !== undefined && span[1] !== undefined && span[0] !== null) {
            plot.setScale("x", {min: span[0], max: span[1]});
        }
        // The plot draws the data set above after this task; its canvas is taken then.
        await Promise.race([new Promise((resolve) => { drawn = resolve; }),
                            new Promise((resolve) => setTimeout(resolve, 2000))]);
        const r = readout(capture, cursors, span[0] ?? capture.time[0], span[1] ?? capture.time[capture.time.length - 1]);
        const canvas = document.createElement("canvas");
        canvas.width = width;
        const ctx = canvas.getContext("2d");
        const pad = 12 * k, line = 17 * k;
        const font = (px, weight = "") => `${weight} ${px * k}px system-ui, sans-serif`.trim();
        const textWidth = width - 2 * pad;

        // Lay out first (the canvas height follows from it), then draw.
        const blocks = [];
        ctx.font = font(14, "600");
        const [title, ...settings] = settingsLines(capture, image);
        blocks.push(...wrap(ctx, title, textWidth).map((t) => ({t, font: font(14, "600")})));
        ctx.font = font(12);
        for (const s of settings) {
            blocks.push(...wrap(ctx, s, textWidth).map((t) => ({t, font: font(12)})));
        }
        const plan = Charts.axisPlan(names, {axes: capture.axes});
        const legend = capture.columns.map((c, i) => {
            const axis = plan.axes[plan.of[i]];
            return `${c.name} (${c.type}${c.unit ? ", " + c.unit : ""}) on the ${plan.side(plan.of[i])} axis, ${axis.label}`;
        });
        const legendLines = legend.map((t, i) => wrap(ctx, t, textWidth - 22 * k).map((w) => ({t: w, colour: i})));
        const cursorText = wrap(ctx, cursorLine(r), textWidth);
        const rows = readoutRows(capture, r);
        // Two tables, so that each fits the width: what the cursors read, then the
        // measurements over the visible range.
        const tables = [kCursorColumns, kMeasureColumns].map((cols) =>
            [cols.map((i) => kReadoutHeads[i])].concat(rows.map((row) => cols.map((i) => row[i]))));
        const rangeText = r.range ? `measured over ${timeText(span[0])} to ${timeText(span[1])}, ` +
            `${r.range.last - r.range.first + 1} records` : "no record in the visible range";
        const headHeight = pad + blocks.length * line + pad / 2;
        const legendHeight = legendLines.flat().length * line;
        const tablesHeight = tables.reduce((h, t) => h + (t.length + 0.5) * line, 0);
        canvas.height = Math.ceil(headHeight + plotHeight + pad + legendHeight + pad / 2 +
                                  (cursorText.length + 1) * line + tablesHeight + pad);

        ctx.fillStyle = "#ffffff";
        ctx.fillRect(0, 0, canvas.width, canvas.height);
        ctx.textBaseline = "top";
        ctx.fillStyle = "#0f172a";
        let y = pad;
        for (const b of blocks) {
            ctx.font = b.font;
            ctx.fillText(b.t, pad, y);
            y += line;
        }
        y = headHeight;
        ctx.drawImage(plot.ctx.canvas, 0, y, width, plotHeight);
        y += plotHeight + pad;
        ctx.font = font(12);
        for (const item of legendLines.flat()) {
            ctx.fillStyle = Charts.color(item.colour);
            ctx.fillRect(pad, y + 4 * k, 14 * k, 4 * k);
            ctx.fillStyle = "#0f172a";
            ctx.fillText(item.t, pad + 22 * k, y);
            y += line;
        }
        y += pad / 2;
        for (const t of cursorText) {
            ctx.fillText(t, pad, y);
            y += line;
        }
        ctx.fillStyle = "#475569";
        ctx.fillText(rangeText, pad, y);
        y += line;
        for (const table of tables) {
            const widths = table[0].map((_, col) => Math.max(...table.map((row) => ctx.measureText(row[col]).width)));
            const gap = Math.max(8 * k, (textWidth - widths.reduce((a, b) => a + b, 0)) / Math.max(1, widths.length - 1));
            table.forEach((row, n) => {
                let x = pad;
                ctx.font = n === 0 ? font(12, "600") : font(12);
                ctx.fillStyle = n === 0 ? "#475569" : "#0f172a";
                row.forEach((cell, col) => {
                    ctx.fillText(cell, x, y);
                    x += widths[col] + Math.min(gap, 40 * k);
                });
                y += line;
            });
            y += line / 2;
        }
        return await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
    } finally {
        plot.destroy();
        host.remove();
    }
}
