// The dashboard's layout and keyboard use in headless Chromium against the f051
// simulator: two columns with the model and the watch plot on one screen from
// 1280x720 up, one column without sideways scrolling at 800 px; Enter applies every
// form; each signal list is one Tab stop with the arrow keys inside; a refused
// setting is marked on its own field and goes back to the value in force.
import {test} from "node:test";
import assert from "node:assert/strict";
import {Dashboard, until} from "./support.mjs";

// The box of `name` in the signal list `list` ("watch-list", "scope-channels").
const box = (page, list, name) => page.locator(`#${list} label[data-name="${name}"] input`);

async function watchTwo(page) {
    for (const name of ["sine.out", "triangleIntegrator.out"]) {
        await box(page, "watch-list", name).check();
    }
    await page.locator("#watch-apply").click();
    await until(page, "watch samples", () => window.dashboard.watch.data[0].length > 10);
}

function boxes(page, selector) {
    return page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => {
        const r = e.getBoundingClientRect();
        return {id: e.id, left: r.left, top: r.top, right: r.right, bottom: r.bottom};
    }), selector);
}

test("dashboard layout at 1920x1080, 1280x720 and 800 px", {timeout: 240000}, async () => {
    const session = await Dashboard.start({image: "f051"});
    try {
        for (const [width, height, columns] of [[1920, 1080, 2], [1280, 720, 2], [800, 900, 1]]) {
            const context = await session.newContext({width, height});
            const page = await session.newTab(context);
            await watchTwo(page);
            await page.evaluate(() => window.scrollTo(0, 0));
            const where = `${width}x${height}`;
            const cards = Object.fromEntries((await boxes(page, ".card")).map((c) => [c.id, c]));
            assert.ok(await page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth),
                      `${where}: the page scrolls sideways`);
            for (const c of Object.values(cards)) {
                assert.ok(c.left >= 0 && c.right <= width, `${where}: ${c.id} leaves the page (${c.left}..${c.right})`);
            }
            const lefts = new Set(Object.values(cards).map((c) => Math.round(c.left)));
            assert.equal(lefts.size, columns, `${where}: cards start at ${[...lefts].join(", ")}`);
            if (columns === 2) {
                // The model beside the plots, both on the first screen.
                assert.ok(cards["watch-card"].left > cards["model-card"].right, `${where}: watch beside the model`);
                assert.ok(cards["scope-card"].left > cards["model-card"].right, `${where}: scope beside the model`);
                const [plot] = await boxes(page, "#watch-plot");
                assert.ok(plot.bottom <= height, `${where}: the watch plot ends at ${plot.bottom}`);
                assert.ok(cards["model-card"].top < height / 2, `${where}: the model starts at ${cards["model-card"].top}`);
                const rows = await page.evaluate((h) => [...document.querySelectorAll("#model-table tbody tr")]
                    .filter((r) => r.getBoundingClientRect().bottom <= h).length, height);
                assert.ok(rows >= 8, `${where}: ${rows} model rows on the first screen`);
            }
            // Nothing inside a card is cut off at the side either: the model table
            // fits its frame.
            assert.ok(await page.evaluate(() => {
                const t = document.getElementById("model-table");
                return t.scrollWidth <= t.parentElement.clientWidth + 1;
            }), `${where}: the model table scrolls sideways`);
            await page.screenshot({path: session.shot(`layout-${where}.png`)});
            await page.screenshot({path: session.shot(`layout-${where}-full.png`), fullPage: true});
            await context.close();
        }
        assert.deepEqual(session.pageErrors, []);
    } finally {
        await session.close();
    }
});

test("dashboard by keyboard: Enter applies, signal lists are one Tab stop", {timeout: 240000}, async () => {
    const session = await Dashboard.start({image: "f051"});
    try {
        const context = await session.newContext({width: 1280, height: 720});
        const page = await session.newTab(context);
        const focused = () => page.evaluate(() => {
            const e = document.activeElement;
            return e.id || (e.closest("label[data-name]") || {dataset: {}}).dataset.name || e.tagName;
        });

        // From the interval field one Tab reaches the list, the next one Watch; the
        // arrow keys move inside the list and Space ticks.
        await page.locator("#watch-interval").focus();
        await page.keyboard.press("Tab");
        const first = await focused();
        assert.equal(first, await page.locator("#watch-list label").first().getAttribute("data-name"));
        await page.keyboard.press("Tab");
        assert.equal(await focused(), "watch-apply");
        await page.keyboard.press("Shift+Tab");
        assert.equal(await focused(), first, "back into the list where it was left");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("ArrowDown");
        const third = await page.locator("#watch-list label").nth(2).getAttribute("data-name");
        assert.equal(await focused(), third);
        await page.keyboard.press("Space");
        assert.equal(await box(page, "watch-list", third).isChecked(), true);
        await page.keyboard.press("End");
        assert.equal(await focused(), await page.locator("#watch-list label").last().getAttribute("data-name"));
        await page.keyboard.press("Home");
        assert.equal(await focused(), first);
        assert.equal(await page.locator('#watch-list input[tabindex="0"]').count(), 1);
        // Filtered, the arrows pass only the signals shown, and the Tab stop is one of them.
        await page.locator("#watch-filter").fill("threePhase");
        await page.locator("#watch-filter").press("Tab");
        await page.keyboard.press("Tab");
        assert.equal(await focused(), "threePhaseSine.outA");
        await page.keyboard.press("ArrowDown");
        assert.equal(await focused(), "threePhaseSine.outB");
        await page.keyboard.press("Space");

        // Enter in the list presses Watch: the two ticked signals are watched.
        await page.keyboard.press("Enter");
        await until(page, "watch by Enter", (names) => JSON.stringify(window.dashboard.watch.names.slice().sort()) ===
            JSON.stringify(names), [third, "threePhaseSine.outB"].sort());
        // Enter in the interval field too.
        await page.locator("#watch-filter").fill("");
        await page.locator("#watch-interval").fill("100");
        await page.locator("#watch-interval").press("Enter");
        await until(page, "interval by Enter", () => window.dashboard.watch.intervalMs === 100);

        // The scope's channels: one Tab stop, the arrows and Space choose; Enter in a
        // scope field arms.
        await page.locator("#scope-mode").selectOption("linear");
        await page.locator("#scope-channels input").first().focus();
        await page.keyboard.press("Tab");
        assert.equal(await focused(), "scope-mode");
        await page.keyboard.press("Shift+Tab");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("Space");
        const second = await page.locator("#scope-channels label").nth(1).getAttribute("data-name");
        assert.deepEqual(await page.evaluate(() => window.dashboard.scope.channels.length), 2);
        assert.equal(await page.evaluate(() => window.dashboard.scope.channels[1]), second);
        await page.locator("#scope-prescaler").press("Enter");
        await until(page, "capture by Enter", () => window.dashboard.scope.capture !== null, undefined, 60000);
        assert.deepEqual(await page.evaluate(() => window.dashboard.scope.capture.columns.map((c) => c.name)),
                         await page.evaluate(() => window.dashboard.scope.channels));

        // Enter on the state selector sets the state.
        const now = await page.locator("#t-state").textContent();
        await page.locator("#state-select").selectOption(now);
        await page.locator("#state-select").press("Enter");
        await until(page, "state by Enter", (n) => [...document.querySelectorAll("#log li")]
            .some((l) => l.textContent.includes(`target state set to ${n}`)), now);
        await page.screenshot({path: session.shot("keyboard.png")});
        assert.deepEqual(session.pageErrors, []);
    } finally {
        await session.close();
    }
});

test("dashboard: a refused setting is marked on its field and the value in force comes back", {timeout: 240000},
     async () => {
    const session = await Dashboard.start({image: "f051"});
    try {
        const context = await session.newContext({width: 1280, height: 720});
        const page = await session.newTab(context);
        await watchTwo(page);
        const watched = await page.evaluate(() => window.dashboard.watch.names.slice());
        const nine = await page.evaluate(() => window.dashboard.model.signals.slice(0, 9).map((s) => s.name));

        // Each case: what a person does, the field, what the message says, what the
        // field then holds.
        const cases = [
            {what: "a 10 ms watch interval", field: "watch-interval", message: /20 to 5000 ms/,
             act: async () => {
                 await page.locator("#watch-interval").fill("10");
                 await page.locator("#watch-interval").press("Enter");
             },
             holds: () => page.locator("#watch-interval").inputValue(), expect: "50"},
            {what: "9 watched signals", field: "watch-list", message: /at most 8 signals/,
             act: async () => {
                 for (const name of nine) {
                     await box(page, "watch-list", name).check();
                 }
                 await page.locator("#watch-apply").click();
             },
             holds: () => page.evaluate(() => [...document.querySelectorAll("#watch-list input:checked")]
                 .map((b) => b.value).sort()),
             expect: watched.slice().sort()},
            {what: "a 9th scope channel", field: "scope-channels", message: /at most 8 channels/,
             act: async () => {
                 for (const name of nine) {
                     if (!(await box(page, "scope-channels", name).isChecked())) {
                         await box(page, "scope-channels", name).click();  // the 9th is refused at once
                     }
                 }
             },
             holds: () => page.evaluate(() => window.dashboard.scope.channels.length), expect: 8},
            {what: "a prescaler beyond 16 bits", field: "scope-prescaler", message: /0 to 65535/,
             act: async () => {
                 await page.locator("#scope-prescaler").fill("70000");
                 await page.locator("#scope-prescaler").press("Enter");
             },
             holds: () => page.locator("#scope-prescaler").inputValue(), expect: "0"},
            {what: "a FiP16 trigger level of 1.5", field: "scope-level", message: /-1 \.\. 1/,
             act: async () => {
                 await page.locator("#scope-trigger").selectOption("sine.out");
                 await page.locator("#scope-level").fill("1.5");
                 await page.locator("#scope-level").press("Enter");
             },
             holds: () => page.locator("#scope-level").inputValue(), expect: "0"},
            {what: "a set name that leaves the sets' folder", field: "set-name", message: /names a path/,
             act: async () => {
                 await page.locator("#set-name").fill("../tuned");
                 await page.locator("#set-name").press("Enter");
             },
             // A name is kept for mending: no name is in force.
             holds: () => page.locator("#set-name").inputValue(), expect: "../tuned"},
        ];
        for (const c of cases) {
            await c.act();
            const field = page.locator(`#${c.field}`);
            await until(page, `${c.what}: marked`, (id) =>
                document.getElementById(id).getAttribute("aria-invalid") === "true", c.field);
            const note = page.locator(`#${await field.getAttribute("aria-describedby")}`);
            assert.match(await note.textContent(), c.message, c.what);
            assert.equal(await note.isVisible(), true, `${c.what}: the message is shown`);
            // Beside the field: within a line or two of it, not in a card elsewhere.
            const [f, n] = [await field.boundingBox(), await note.boundingBox()];
            assert.ok(Math.abs(n.y - (f.y + f.height)) < 40 || Math.abs(n.y - f.y) < 40,
                      `${c.what}: the message at y=${n.y}, the field at ${f.y}..${f.y + f.height}`);
            assert.deepEqual(await c.holds(), c.expect, `${c.what}: the value in force is back`);
            await page.screenshot({path: session.shot(`refused-${c.field}.png`)});
        }

        // What the page accepts takes the marks away.
        await page.locator("#watch-interval").fill("60");
        await page.locator("#watch-interval").press("Enter");
        await until(page, "accepted interval", () => window.dashboard.watch.intervalMs === 60 &&
            !document.getElementById("watch-interval").hasAttribute("aria-invalid") &&
            !document.getElementById("watch-list").hasAttribute("aria-invalid"));
        assert.equal(await page.locator("#watch-interval-refusal").isVisible(), false);
        assert.deepEqual(session.pageErrors, []);
    } finally {
        await session.close();
    }
});
