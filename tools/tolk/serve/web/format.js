// Numbers as their type holds them, and the arithmetic behind the watch's honest
// indicators: min/max decimation for the plot, the sign of a signal polled too slowly,
// the age of a stale value. Nothing here touches the page, so node tests it as it is.

const kFiP16Step = 1 / 32768;

// Decimals enough to tell apart two neighbouring values `step` apart, no more.
function decimalsFor(step) {
    return Math.max(0, Math.min(12, Math.ceil(-Math.log10(step) - 1e-9)));
}

function trimZeros(text) {
    return text.includes(".") && !text.includes("e") ? text.replace(/\.?0+$/, "") : text;
}

// The shortest decimal that reads back as the same float32.
function float32Text(v) {
    const f = Math.fround(v);
    for (let digits = 1; digits < 9; digits++) {
        const text = String(Number(f.toPrecision(digits)));
        if (Math.fround(Number(text)) === f) {
            return text;
        }
    }
    return String(Number(f.toPrecision(9)));
}

// `v` as a value of `type` ("FiP16", "float32", "int16", "Bool", ...), times `scale`
// when the value is shown in its unit: FiP16 with the decimals its step of 2^-15
// (times the scale) needs, float32 with the digits that tell one float32 from the next,
// integers whole. "—" for no value.
export function formatTyped(v, type, scale = 1) {
    if (v === null || v === undefined || Number.isNaN(v)) {
        return "—";
    }
    if (!Number.isFinite(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    if (type === "FiP16") {
        const text = trimZeros(v.toFixed(decimalsFor(kFiP16Step * Math.abs(scale || 1))));
        return text === "-0" ? "0" : text;
    }
    if (type === "float32") {
        // Scaled, it is no float32 any more: the digits a float32 has.
        return !scale || scale === 1 ? float32Text(v) : String(Number(v.toPrecision(7)));
    }
    if (scale !== 1 && scale) {
        return trimZeros(v.toFixed(decimalsFor(Math.abs(scale))));
    }
    return String(Math.round(v));
}

// A raw value as the page shows it: the bit pattern of a float32 in hex (its decimal
// says nothing), every other type as its integer.
export function rawText(raw, type) {
    if (raw === null || raw === undefined) {
        return "";
    }
    if (type === "float32") {
        return "0x" + (Number(raw) >>> 0).toString(16).toUpperCase().padStart(8, "0");
    }
    return String(raw);
}

// "3 s", "2 min 5 s", "1 h 4 min": how long ago a value was read.
export function ageText(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    if (s < 60) {
        return `${s} s`;
    }
    if (s < 3600) {
        return `${Math.floor(s / 60)} min ${s % 60} s`;
    }
    return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}

// The samples of `x` (ascending) and `ys` within [x0, x1], reduced to at most the
// first, the minimum, the maximum and the last of each of `columns` equal slices of
// that span, in time order, so that a trace drawn from them covers exactly the band
// the full data covers at that width, without a line to and fro for each sample.
// One sample either side of the span is kept so that lines run to the edges.
// Returns [x, ...ys] as plain arrays; at or below four samples a column, the
// samples unchanged.
export function decimateMinMax(x, ys, x0, x1, columns) {
    let lo = 0;
    while (lo < x.length && x[lo] < x0) {
        lo++;
    }
    let hi = x.length;
    while (hi > lo && x[hi - 1] > x1) {
        hi--;
    }
    const from = Math.max(0, lo - 1), to = Math.min(x.length, hi + 1);
    if (to - from <= 4 * columns || !(x1 > x0)) {
        return [x.slice(from, to), ...ys.map((y) => y.slice(from, to))];
    }
    // The indices each column keeps, over all traces, so every trace stays on the
    // same time axis.
    const keep = new Set([from, to - 1]);
    const width = (x1 - x0) / columns;
    let start = lo;
    while (start < hi) {
        const column = Math.min(columns - 1, Math.floor((x[start] - x0) / width));
        let end = start;
        while (end < hi && Math.min(columns - 1, Math.floor((x[end] - x0) / width)) === column) {
            end++;
        }
        keep.add(start);
        keep.add(end - 1);
        for (const y of ys) {
            let min = start, max = start;
            for (let i = start; i < end; i++) {
                if (y[i] < y[min]) {
                    min = i;
                }
                if (y[i] > y[max]) {
                    max = i;
                }
            }
            keep.add(min);
            keep.add(max);
        }
        start = end;
    }
    const order = [...keep].sort((a, b) => a - b);
    return [order.map((i) => x[i]), ...ys.map((y) => order.map((i) => y[i]))];
}

// Whether `values`, polled at even intervals, look like a signal too fast for them:
// one that turns back on almost every other sample and moves a large part of its
// range from each sample to the next. A well-sampled sine turns twice a period;
// noise of a few steps, a Bool or a value that rarely changes are not flagged.
// Returns null when not, else {turns, step}: the share of samples at a turn and the
// mean change per sample as a share of the range.
export function aliasing(values, {minSamples = 24, turnShare = 0.4, stepShare = 0.35} = {}) {
    const v = values.filter((x) => Number.isFinite(x));
    if (v.length < minSamples) {
        return null;
    }
    const distinct = new Set(v).size;
    const range = Math.max(...v) - Math.min(...v);
    if (distinct < 3 || range === 0) {
        return null;
    }
    let turns = 0, moved = 0, steps = 0;
    let last = 0;  // the sign of the last change that was not 0
    for (let i = 1; i < v.length; i++) {
        const d = v[i] - v[i - 1];
        moved += Math.abs(d);
        steps++;
        const sign = Math.sign(d);
        if (sign !== 0) {
            if (last !== 0 && sign !== last) {
                turns++;
            }
            last = sign;
        }
    }
    const result = {turns: turns / (v.length - 2), step: moved / steps / range};
    return result.turns >= turnShare && result.step >= stepShare ? result : null;
}

// The watch CSV: comment lines ("# ...") that say how the samples were taken, as a
// capture's CSV has them, then the header "time_s,<name>,..." and one line per sample.
// `watch`: {image, intervalMs, signals: [{name, type, unit, scale}], startedAt (clock
// seconds of the first sample), clock (times as clock time rather than since the
// start)}; `times` are clock seconds, `columns` one array of values per signal.
export function watchCsvText(watch, times, columns) {
    const lines = [`# tolk watch of ${watch.image}, ${times.length} samples`];
    lines.push("# signals: " + watch.signals.map((s) =>
        `${s.name} (${s.type}` + (s.unit ? `, ${s.unit}` : "") +
        (s.scale && s.scale !== 1 ? `, scaled by ${s.scale}` : "") + ")").join(", "));
    const start = watch.startedAt === undefined ? times[0] : watch.startedAt;
    const startText = start === undefined ? "no sample" : new Date(start * 1000).toISOString();
    lines.push(`# polled every ${watch.intervalMs} ms by tolk serve; ` +
        (watch.clock ? "time: clock time, seconds since 1970-01-01 00:00 UTC"
            : `time 0 at the watch's first sample, ${startText}`));
    lines.push(["time_s"].concat(watch.signals.map((s) => s.name)).join(","));
    for (let i = 0; i < times.length; i++) {
        const t = watch.clock ? times[i].toFixed(3) : trimZeros((times[i] - start).toFixed(3));
        lines.push([t].concat(columns.map((col, k) =>
            formatTyped(col[i], watch.signals[k].type, watch.signals[k].scale || 1))).join(","));
    }
    return lines.join("\n") + "\n";
}
