// Measurements on a capture, as a scope shows them: per channel over the visible
// time range the least and greatest value, the mean, the RMS and, for a periodic
// signal, its frequency; and what two cursors read. Pure functions of arrays, so the
// page and its unit tests use the same code.

// The indices [first, last] of the records whose time lies in [t0, t1]; null when
// none does. `times` ascend.
export function visibleRange(times, t0, t1) {
    let first = lowerBound(times, t0);
    let last = lowerBound(times, t1);
    if (last >= times.length || times[last] > t1) {
        last -= 1;
    }
    if (first > last || first >= times.length || last < 0) {
        return null;
    }
    return {first, last};
}

// The first index whose time is at or after t.
function lowerBound(times, t) {
    let lo = 0, hi = times.length;
    while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (times[mid] < t) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// The record nearest to time t (the earlier one of two as near); -1 for no records.
export function nearestIndex(times, t) {
    if (!times.length) {
        return -1;
    }
    const i = lowerBound(times, t);
    if (i === 0) {
        return 0;
    }
    if (i >= times.length) {
        return times.length - 1;
    }
    return t - times[i - 1] <= times[i] - t ? i - 1 : i;
}

// min, max, mean, rms and frequency (Hz, null when the signal is not seen to repeat)
// of values[first..last]; null for an empty range.
export function channelStats(times, values, range) {
    if (!range) {
        return null;
    }
    let min = Infinity, max = -Infinity, sum = 0, squares = 0, n = 0;
    for (let i = range.first; i <= range.last; i++) {
        const v = values[i];
        if (v === null || v === undefined || Number.isNaN(v)) {
            continue;
        }
        min = Math.min(min, v);
        max = Math.max(max, v);
        sum += v;
        squares += v * v;
        n += 1;
    }
    if (n === 0) {
        return null;
    }
    return {min, max, mean: sum / n, rms: Math.sqrt(squares / n),
            frequency: frequency(times, values, range, min, max)};
}

// From the rising crossings of the middle level: (crossings - 1) periods between the
// first and the last. A crossing counts only once the signal has been below the
// middle by a tenth of its span, so noise on a slow edge is not taken for periods.
// Each crossing time is interpolated between the two records around it.
export function frequency(times, values, range, min, max) {
    const span = max - min;
    if (!(span > 0)) {
        return null;
    }
    const middle = (min + max) / 2;
    const low = middle - span / 10;
    let armed = false;
    const crossings = [];
    for (let i = range.first; i <= range.last; i++) {
        const v = values[i];
        if (v <= low) {
            armed = true;
        } else if (armed && v >= middle && i > range.first) {
            const p = values[i - 1];
            const f = v === p ? 0 : (middle - p) / (v - p);
            crossings.push(times[i - 1] + Math.min(1, Math.max(0, f)) * (times[i] - times[i - 1]));
            armed = false;
        }
    }
    if (crossings.length < 2) {
        return null;
    }
    const seconds = crossings[crossings.length - 1] - crossings[0];
    return seconds > 0 ? (crossings.length - 1) / seconds : null;
}

// What two cursors read: each placed cursor snapped to its nearest record, with that
// record's value of every channel; Δt and 1/Δt when both are placed.
// `columns` is [[values...], ...]; a cursor is a time or null.
export function cursorReadout(times, columns, a, b) {
    const at = (t) => {
        if (t === null || t === undefined) {
            return null;
        }
        const i = nearestIndex(times, t);
        return i < 0 ? null : {index: i, time: times[i], values: columns.map((c) => c[i])};
    };
    const A = at(a), B = at(b);
    const dt = A && B ? B.time - A.time : null;
    return {a: A, b: B, dt, inverse: dt ? 1 / Math.abs(dt) : null};
}

// Moves a cursor by `steps` records from time t, kept within the capture.
export function stepCursor(times, t, steps) {
    if (!times.length) {
        return null;
    }
    const i = Math.min(times.length - 1, Math.max(0, nearestIndex(times, t) + steps));
    return times[i];
}
