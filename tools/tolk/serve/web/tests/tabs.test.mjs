// Two tabs on one server, each with a watch of its own and a log of what the other
// did, and the indicators that say how fresh what a tab shows is: a hint for a signal
// too fast for the watch, stale values greyed after a link loss, the meter at 0.
import {test} from "node:test";
import assert from "node:assert/strict";
import {Dashboard, until} from "./support.mjs";

async function watch(tab, signals, intervalMs) {
    for (const box of await tab.locator("#watch-list input:checked").all()) {
        await box.uncheck();
    }
    for (const name of signals) {
        await tab.locator(`#watch-list label[data-name="${name}"] input`).check();
    }
    await tab.locator("#watch-interval").fill(String(intervalMs));
    await tab.locator("#watch-apply").click();
    // The list in the order of the signal list.
    await until(tab, `watch of ${signals}`, (n) => [...window.dashboard.watch.names].sort().join() === n &&
                window.dashboard.watch.data[0].length > 5, [...signals].sort().join());
}

function logged(tab, what, pattern) {
    return until(tab, what, (p) => [...document.querySelectorAll("#log li")].some((l) => new RegExp(p).test(l.textContent)),
                 pattern.source);
}

async function edit(tab, name, text) {
    const input = tab.locator(`tr[data-name="${name}"] input`);
    await input.fill(text);
    await input.press("Enter");
    await until(tab, `${name} written`, (n) =>
        /read back/.test(document.querySelector(`tr[data-name="${n}"] .answer`).textContent), name);
}

const polled = (tab) => tab.evaluate(async () => (await (await fetch("/api/v1/watch")).json()));

test("tabs: a watch each, one log, honest indicators (f051)", {timeout: 240000}, async () => {
    const session = await Dashboard.start({image: "f051"});
    try {
        const context = await session.newContext();
        const a = await session.newTab(context);
        const b = await session.newTab(context);

        // A slows the sine down; B's log says another tab did it.
        await edit(a, "sineFrequency.value", "raw:16");
        await logged(b, "A's edit in B's log", /another tab: sineFrequency\.value = .* \(16\)/);

        // Different lists in the two tabs: B's Watch leaves A's as it was.
        await watch(a, ["sine.out", "triangleIntegrator.out"], 50);
        await watch(b, ["temperature"], 200);
        await until(a, "A's samples go on", () => window.dashboard.watch.data[0].length > 40);
        assert.deepEqual(await a.evaluate(() => window.dashboard.watch.names), ["triangleIntegrator.out", "sine.out"]);
        assert.equal(await a.evaluate(() => window.dashboard.watch.plot.series.length), 3);
        assert.equal(await b.evaluate(() => window.dashboard.watch.plot.series.length), 2);
        // The legend prints a value as its type holds it: FiP16 to 5 decimals, integers whole.
        assert.equal(await a.evaluate(() => window.dashboard.watch.plot.series[1].value(null, 10923 / 32768)), "0.33334");
        assert.equal(await b.evaluate(() => window.dashboard.watch.plot.series[1].value(null, 30)), "30");
        assert.equal(await a.locator('#watch-list input[value="temperature"]').isChecked(), false);
        const both = await polled(a);
        assert.deepEqual(new Set(both.signals), new Set(["sine.out", "triangleIntegrator.out", "temperature"]));
        assert.equal(both.tabs, 2);

        // Times since the watch started, or clock time.
        assert.ok(await a.evaluate(() => window.dashboard.watch.plot.data[0][0] < 60));
        await a.locator("#watch-time").selectOption("clock");
        await until(a, "clock times", () => window.dashboard.watch.plot.data[0][0] > 1.7e9);
        await a.locator("#watch-time").selectOption("since");

        // The triangle is far too fast for 50 ms; the slowed sine is not. The hint
        // leads to the scope.
        await until(a, "aliasing hint", () => !document.getElementById("watch-hint").hidden);
        const hint = await a.locator("#watch-hint").textContent();
        assert.match(hint, /triangleIntegrator\.out turns back on most samples: every 50 ms is too slow/);
        assert.doesNotMatch(hint, /sine\.out/);
        assert.equal(await b.locator("#watch-hint").isHidden(), true);
        await a.locator("#watch-to-scope").click();
        assert.ok((await a.evaluate(() => window.dashboard.scope.channels)).includes("triangleIntegrator.out"));
        assert.equal(await a.locator("#scope-trigger").inputValue(), "triangleIntegrator.out");
        await a.locator("#watch-card").screenshot({path: session.shot("aliasing-hint.png")});

        // A's capture: B logs it and labels it as A's, with its settings.
        await a.locator("#scope-mode").selectOption("linear");
        await a.locator("#scope-arm").click();
        await until(b, "A's capture shown in B", () => !document.getElementById("scope-owner").hidden, undefined, 60000);
        assert.match(await b.locator("#scope-owner").textContent(), /^Armed in another tab: (\S+, )*triangleIntegrator\.out, untriggered/);
        await logged(b, "A's capture in B's log", /another tab armed the scope: .*triangleIntegrator\.out/);
        await until(a, "A's own capture", () => window.dashboard.scope.capture !== null);
        assert.equal(await a.locator("#scope-owner").isHidden(), true);

        // B closes: its signal leaves the union.
        await b.close();
        await until(a, "B's signal out of the union", async () =>
            !(await (await fetch("/api/v1/watch")).json()).signals.includes("temperature"), undefined, 15000);

        // The link goes down: the meter falls to 0 and the values grey with their age.
        await session.stopSimulator();
        await until(a, "meter at 0", () => /^0\.0 updates\/s · last sample \d+ s ago/.test(
            document.getElementById("watch-rate").textContent), undefined, 10000);
        await until(a, "stale values", () => document.getElementById("model-table").classList.contains("stale") &&
            /^stale: read \d+ s ago/.test(document.getElementById("values-age").textContent), undefined, 10000);
        const grey = await a.locator('tr[data-name="sineFrequency.value"] td.value').evaluate((td) => getComputedStyle(td).color);
        assert.equal(grey, "rgb(163, 170, 181)");
        await a.screenshot({path: session.shot("stale.png"), fullPage: true});
        await session.startSimulator([], "the simulator, again");
        await until(a, "fresh again", () => !document.getElementById("model-table").classList.contains("stale") &&
            !/^0\.0/.test(document.getElementById("watch-rate").textContent), undefined, 20000);
        assert.deepEqual(session.pageErrors, []);
    } finally {
        await session.close();
    }
});

// f072: an input wired from an inport reads as the command line reads it, and the
// float32 temperature shows its bits in hex and its value with a float32's digits.
test("tabs: inputs from inports and float32 values (f072)", {timeout: 120000}, async () => {
    const session = await Dashboard.start({image: "f072"});
    try {
        const tab = await session.newTab(await session.newContext());
        await until(tab, "values shown", () =>
            document.querySelector('tr[data-name="frequencySelect.control"] .raw').textContent !== "");
        assert.equal(await tab.locator('tr[data-name="frequencySelect.control"] .value').textContent(), "0");
        const raw = await tab.locator('tr[data-name="temperature"] .raw').textContent();
        assert.match(raw, /^0x[0-9A-F]{8}$/);
        const value = await tab.locator('tr[data-name="temperature"] .value').textContent();
        assert.match(value, /^-?\d+(\.\d+)? degC$/);
        // The shortest text that is the same float32 as the raw bits.
        const bits = new DataView(new ArrayBuffer(4));
        bits.setUint32(0, parseInt(raw, 16));
        const f = bits.getFloat32(0);
        const number = Number(value.split(" ")[0]);
        assert.equal(Math.fround(number), f);
        assert.ok(value.split(" ")[0].replace(/^-|\./g, "").replace(/^0+/, "").length <= 9, value);
        assert.deepEqual(session.pageErrors, []);
    } finally {
        await session.close();
    }
});
