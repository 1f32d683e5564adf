// The scope's measurements on small captures whose answers are known.
import {test} from "node:test";
import assert from "node:assert/strict";
import {channelStats, cursorReadout, nearestIndex, stepCursor, visibleRange} from "../measure.js";

// n records every `period` seconds from t0 of f(t).
function capture(n, period, f, t0 = 0) {
    const times = Array.from({length: n}, (_, i) => t0 + i * period);
    return {times, values: times.map(f)};
}

const near = (actual, expected, tolerance, what) =>
    assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual}, expected ${expected} ± ${tolerance}`);

test("visible range: the records inside the zoomed time span, none when it holds none", () => {
    const times = [-0.2, -0.1, 0, 0.1, 0.2];
    const cases = [
        [[-1, 1], {first: 0, last: 4}],
        [[-0.1, 0.1], {first: 1, last: 3}],
        [[-0.05, 0.15], {first: 2, last: 3}],
        [[0.21, 0.5], null],
        [[-0.5, -0.21], null],
        [[0.01, 0.09], null],
    ];
    for (const [[t0, t1], expected] of cases) {
        assert.deepEqual(visibleRange(times, t0, t1), expected, `${t0} .. ${t1}`);
    }
});

test("stats: min, max, mean and RMS of a sine over whole periods, a constant, a square", () => {
    // 10 kHz records of a 50 Hz sine of amplitude 0.5 and offset 0.1, four periods.
    const sine = capture(800, 1e-4, (t) => 0.1 + 0.5 * Math.sin(2 * Math.PI * 50 * t));
    const s = channelStats(sine.times, sine.values, {first: 0, last: 799});
    near(s.min, -0.4, 1e-3, "min");
    near(s.max, 0.6, 1e-3, "max");
    near(s.mean, 0.1, 1e-9, "mean");
    near(s.rms, Math.sqrt(0.1 * 0.1 + 0.5 * 0.5 / 2), 1e-6, "rms");
    near(s.frequency, 50, 0.05, "frequency");

    // A constant has a mean and an RMS but no frequency.
    const flat = capture(100, 1e-3, () => -0.25);
    const c = channelStats(flat.times, flat.values, {first: 0, last: 99});
    assert.equal(c.mean, -0.25);
    assert.equal(c.rms, 0.25);
    assert.equal(c.frequency, null);

    // A 0/1 square wave (a Bool) of 25 Hz: RMS sqrt(1/2), frequency from its edges.
    const square = capture(2000, 1e-4, (t) => (Math.floor(t * 50) % 2 === 0 ? 1 : 0));
    const q = channelStats(square.times, square.values, {first: 0, last: 1999});
    near(q.rms, Math.SQRT1_2, 1e-3, "square rms");
    near(q.frequency, 25, 0.01, "square frequency");
});

test("stats: only the visible range counts, and less than two periods gives no frequency", () => {
    const saw = capture(1000, 1e-3, (t) => (t % 0.1) / 0.1);  // 10 Hz ramp 0..1
    // The first half period alone: rising from 0 to 0.5, never seen to repeat.
    const part = channelStats(saw.times, saw.values, {first: 0, last: 50});
    near(part.max, 0.5, 1e-9, "max of the part");
    assert.equal(part.frequency, null);
    const all = channelStats(saw.times, saw.values, {first: 0, last: 999});
    near(all.frequency, 10, 0.02, "ramp frequency");
    assert.equal(channelStats(saw.times, saw.values, null), null);
});

test("frequency: noise around the middle of a slow edge is not counted as periods", () => {
    // A 5 Hz square of 0/1 with a wobble of ±0.02 riding on it, and one slow edge
    // that dithers across the middle before it settles.
    const times = [], values = [];
    for (let i = 0; i < 1000; i++) {
        const t = i * 1e-3;
        times.push(t);
        const high = Math.floor(t * 10) % 2 === 1;
        values.push((high ? 1 : 0) + (i % 2 ? 0.02 : -0.02));
    }
    values[100] = 0.49; values[101] = 0.51; values[102] = 0.49; values[103] = 0.51;
    const s = channelStats(times, values, {first: 0, last: 999});
    near(s.frequency, 5, 0.05, "frequency");
});

test("cursors: snapped to the nearest record, Δt and 1/Δt, each channel's value at both", () => {
    const times = [0, 0.001, 0.002, 0.003, 0.004];
    const columns = [[0, 10, 20, 30, 40], [1, 0, 1, 0, 1]];
    const r = cursorReadout(times, columns, 0.0011, 0.0036);
    assert.equal(r.a.index, 1);
    assert.equal(r.b.index, 4);
    assert.deepEqual(r.a.values, [10, 0]);
    assert.deepEqual(r.b.values, [40, 1]);
    near(r.dt, 0.003, 1e-12, "dt");
    near(r.inverse, 1000 / 3, 1e-6, "1/dt");

    // B before A: Δt is negative, 1/Δt a frequency all the same.
    const back = cursorReadout(times, columns, 0.004, 0.002);
    near(back.dt, -0.002, 1e-12, "dt");
    near(back.inverse, 500, 1e-6, "1/dt");

    // One cursor only, or both on one record: no Δt to speak of.
    assert.equal(cursorReadout(times, columns, 0.002, null).dt, null);
    assert.equal(cursorReadout(times, columns, 0.002, 0.0021).inverse, null);
    assert.equal(cursorReadout([], [], 0.1, 0.2).a, null);
});

test("cursor keys: one record a step, kept inside the capture; ties go to the earlier record", () => {
    const times = [-0.002, -0.001, 0, 0.001];
    assert.equal(stepCursor(times, 0, 1), 0.001);
    assert.equal(stepCursor(times, 0, 10), 0.001);
    assert.equal(stepCursor(times, -0.0004, -1), -0.001);
    assert.equal(stepCursor(times, -0.0016, -1), -0.002);
    assert.equal(stepCursor(times, 5, -1), 0);
    assert.equal(nearestIndex(times, -0.0005), 1);
    assert.equal(nearestIndex(times, -9), 0);
});
