// Parameter sets in the page, two tabs at 1280x720 against the f051 simulator: tab A
// tunes, sees the change since start-up and keeps the set on the server and as a
// download; tab B hears of it, picks the kept set, sees it against the values in
// force and the start-up values, loads it and gets each change reported; a file the
// command line saved is uploaded and loads, one with a parameter the model lacks
// reports it refused, and the page's download loads with the command line.
import {test} from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {Dashboard, run, tolk, until} from "./support.mjs";

const kAmplitude = 'tr[data-name="sineAmplitude.value"]';

// Writes sineAmplitude.value through tab `page`'s model table and waits for the read-back.
async function setAmplitude(page, value) {
    const row = page.locator(`#model-table ${kAmplitude}`);
    await row.locator("input").fill(String(value));
    await row.locator("input").press("Enter");
    await until(page, `amplitude ${value} read back`, ([s, v]) => {
        const tr = document.querySelector(`#model-table ${s}`);
        return tr.querySelector(".raw").textContent === String(v * 32768) &&
            tr.querySelector(".answer").textContent.includes("read back");
    }, [kAmplitude, value]);
}

// The comparison's row for the amplitude: [start-up, in force, in the set].
function amplitudeDiff(page) {
    return page.evaluate((s) => {
        const tr = document.querySelector(`#set-diff ${s}`);
        return tr ? [...tr.querySelectorAll(".num")].map((c) => c.textContent) : null;
    }, kAmplitude);
}

const logHas = (page, pattern) => until(page, `log: ${pattern}`,
    (p) => [...document.querySelectorAll("#log li")].some((l) => new RegExp(p).test(l.textContent)), pattern);

test("parameter sets: save, compare, load and files both ways, in two tabs", {timeout: 240000}, async () => {
    const shots = process.env.TOLK_SHOTS || "dashboard-shots";
    // The server keeps its sets under the test's own data folder.
    const data = path.resolve(shots, "data");
    fs.rmSync(data, {recursive: true, force: true});
    process.env.XDG_DATA_HOME = data;
    const folder = path.join(data, "tolk", "sets");
    const session = await Dashboard.start({image: "f051"});
    try {
        const context = await session.newContext({width: 1280, height: 720});
        const a = await session.newTab(context);
        const b = await session.newTab(context);
        const through = ["--port", new URL(session.url).origin];

        await setAmplitude(a, 0.25);
        await a.locator("#set-since-start").click();
        await until(a, "the change since start-up", (s) => !!document.querySelector(`#set-diff ${s}`), kAmplitude);
        assert.deepEqual(await amplitudeDiff(a), ["0.5 (16384)", "= set", "0.25 (8192)"]);

        // Kept on the server under a name, every tab told; a bad name is marked.
        await a.locator("#set-name").fill("../tuned");
        await a.locator("#set-save").click();
        await until(a, "a bad name marked", () => document.getElementById("set-name").classList.contains("invalid"));
        assert.match(await a.locator("#set-name").getAttribute("title"), /names a path/);
        await a.locator("#set-name").fill("tuned");
        await a.locator("#set-name").press("Enter");
        await logHas(b, "another tab saved set 'tuned'");
        await logHas(a, "this tab saved set 'tuned'");
        await until(b, "tab B lists it", () => [...document.getElementById("set-pick").options].some((o) => o.value === "tuned"));
        assert.ok(!(await a.locator("#set-name").getAttribute("class")).includes("invalid"));
        assert.deepEqual(fs.readdirSync(folder), ["tuned.json"]);

        // Downloaded as a file: the command line loads it.
        const [download] = await Promise.all([a.waitForEvent("download"), a.locator("#set-download").click()]);
        const downloaded = path.join(shots, "from-page.json");
        await download.saveAs(downloaded);
        assert.match(download.suggestedFilename(), /^firmware_f051-.*\.json$/);
        await setAmplitude(a, 0.125);
        const cliLoad = await run([tolk, ...through, "--json", "param", "load", downloaded]);
        assert.equal(cliLoad.code, 0, cliLoad.stderr);
        assert.deepEqual(JSON.parse(cliLoad.stdout).changed.map((c) => c.after), ["0.25 (8192)"]);
        await until(b, "the command line's load shown", (s) =>
            document.querySelector(`#model-table ${s} .raw`).textContent === "8192", kAmplitude);

        // Tab B picks the kept set: compared with both, then loaded, each change reported.
        await setAmplitude(a, 0.125);
        await b.locator("#set-pick").selectOption("tuned");
        await until(b, "the comparison", (s) => !!document.querySelector(`#set-diff ${s} .current`) &&
            document.querySelector(`#set-diff ${s} .current`).textContent.includes("4096"), kAmplitude);
        assert.deepEqual(await amplitudeDiff(b), ["0.5 (16384)", "0.125 (4096)", "0.25 (8192)"]);
        await b.screenshot({path: session.shot("sets-compare-1280x720.png"), fullPage: true});
        await b.locator("#set-load").click();
        await until(b, "the load report", () => /Loaded set 'tuned'/.test(document.getElementById("set-report").textContent));
        assert.match(await b.locator("#set-report").textContent(), /sineAmplitude\.value: 0\.125 \(4096\) → 0\.25 \(8192\)/);
        await logHas(a, "another tab loaded set 'tuned': 1 changed");
        await until(a, "tab A shows the loaded value", (s) =>
            document.querySelector(`#model-table ${s} .raw`).textContent === "8192", kAmplitude);

        // A file the command line saved, uploaded: compared and loaded; one with a
        // parameter this model lacks reports it refused.
        const cliFile = path.join(shots, "from-cli.json");
        const cliSave = await run([tolk, ...through, "param", "save", cliFile]);
        assert.equal(cliSave.code, 0, cliSave.stderr);
        await setAmplitude(a, 0.125);
        await b.locator("#set-upload").setInputFiles(cliFile);
        await until(b, "the upload compared", () => /from-cli\.json/.test(document.getElementById("set-chosen").textContent));
        assert.deepEqual(await amplitudeDiff(b), ["0.5 (16384)", "0.125 (4096)", "0.25 (8192)"]);
        await b.locator("#set-load").click();
        await until(b, "the upload loaded", () => /Loaded from-cli\.json: 1 changed/.test(document.getElementById("set-report").textContent));

        const odd = JSON.parse(fs.readFileSync(cliFile, "utf8"));
        odd.parameters.push({name: "nosuch.value", type: "FiP16", raw: 1});
        const oddFile = path.join(shots, "odd.json");
        fs.writeFileSync(oddFile, JSON.stringify(odd));
        await b.locator("#set-upload").setInputFiles(oddFile);
        await until(b, "the odd file compared", () => /odd\.json/.test(document.getElementById("set-chosen").textContent));
        await b.locator("#set-load").click();
        await until(b, "the refusal reported", () => /1 refused/.test(document.getElementById("set-report").textContent));
        assert.match(await b.locator("#set-report .refused").textContent(), /nosuch\.value: refused: .*unknown name/);
        await b.screenshot({path: session.shot("sets-refused-1280x720.png"), fullPage: true});
        assert.deepEqual(session.pageErrors, []);
    } finally {
        await session.close();
    }
});
