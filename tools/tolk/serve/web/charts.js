// Plots on uPlot: a time axis in seconds, one series per signal, drag to zoom on
// the time axis, double-click to go back to the whole record. Also the PNG export
// of a plot and the download of generated files.
"use strict";

const Charts = (() => {
    const palette = ["#2563eb", "#dc2626", "#059669", "#d97706", "#7c3aed", "#db2777",
                     "#0891b2", "#4b5563"];

    function color(i) {
        return palette[i % palette.length];
    }

    // The y axes come from the server, grouped as the command line's plots group them
    // (by unit and range, full scale, by type): `options.axes` [{label, min, max,
    // columns}]. The first axis is on the left, the next on the right, and so on; each
    // trace's legend names its axis and side.
    function axisPlan(names, options) {
        const axes = options.axes && options.axes.length ? options.axes
            : [{label: "value", columns: names.map((_, i) => i)}];
        const of = names.map(() => 0);
        axes.forEach((a, k) => a.columns.forEach((c) => { of[c] = k; }));
        return {axes, of, side: (k) => k % 2 === 0 ? "left" : "right"};
    }

    // A plot in `element` for the named series; `onZoom(zoomed)` is told when the
    // person zooms in or back out. `draw(u)` and `setScale(u)` are called after each
    // redraw and change of scale. `scale` draws everything that many times larger
    // (fonts, lines, axis room) at a fixed `width`, for an export at a higher pixel
    // density than the screen's; `legend: false` leaves the legend out.
    function create(element, names, options = {}) {
        element.textContent = "";
        if (typeof uPlot === "undefined") {
            element.textContent = window.uPlotMissing || "The chart library did not load.";
            element.classList.add("plot-missing");
            return null;
        }
        const k = options.scale || 1;
        const width = options.width || Math.max(320, element.clientWidth || 600);
        const height = options.height || 260;
        const font = (px) => `${px * k}px system-ui, sans-serif`;
        const plan = axisPlan(names, options);
        // `options.clock`: the times are clock seconds, shown as the time of day.
        const clockText = (v) => new Date(v * 1000).toLocaleTimeString() + "." +
            String(Math.floor((v % 1) * 1000)).padStart(3, "0");
        const series = [{label: options.timeLabel || "time (s)",
                         value: (u, v) => v == null ? "—" : options.clock ? clockText(v) : v.toFixed(4)}];
        names.forEach((name, i) => series.push({
            label: `${name} [${plan.axes[plan.of[i]].label}, ${plan.side(plan.of[i])}]`,
            scale: "a" + plan.of[i],
            stroke: color(i),
            width: 1.5 * k,
            points: {show: false},
            // `options.format(i, v)`: series i's value as its type prints it.
            value: (u, v) => v == null ? "—" : options.format ? options.format(i, v) : formatNumber(v),
        }));
        const scales = {x: {time: !!options.clock}};
        // The same look at any scale.
        const axisStyle = (axis) => Object.assign({stroke: "#475569", font: font(12), labelFont: font(12),
                                                   labelSize: 30 * k, gap: 5 * k,
                                                   ticks: {stroke: "#cbd5e1", size: 10 * k, width: k}}, axis);
        const yAxes = plan.axes.map((a, n) => {
            scales["a" + n] = a.min !== undefined && a.max !== undefined ? {range: [a.min, a.max]} : {};
            return axisStyle({scale: "a" + n, side: n % 2 === 0 ? 3 : 1, label: a.label,
                              grid: {show: n === 0, stroke: "#e2e8f0", width: k}, size: 60 * k, space: 30 * k});
        });
        const empty = [[]].concat(names.map(() => []));
        const plot = new uPlot({
            width,
            height,
            series,
            scales,
            axes: [
                // Tick labels with the digits a zoomed-in span needs.
                axisStyle({label: options.timeLabel || "time (s)", grid: {stroke: "#e2e8f0", width: k},
                           size: 50 * k, space: 50 * k, values: (u, splits) => splits.map((v) => formatNumber(v))}),
            ].concat(yAxes),
            cursor: {drag: {x: true, y: false, setScale: true}},
            legend: {show: options.legend !== false, live: true},
            hooks: {
                setSelect: [(u) => {
                    if (u.select.width > 0 && options.onZoom) {
                        options.onZoom(true);
                    }
                }],
                draw: options.draw ? [options.draw] : [],
                setScale: options.setScale ? [options.setScale] : [],
            },
        }, empty, element);
        if (options.width) {
            return plot;  // a fixed size: an export, not a plot on the page
        }
        plot.over.addEventListener("dblclick", () => {
            if (options.onZoom) {
                options.onZoom(false);
            }
        });
        const observer = new ResizeObserver(() => {
            const w = Math.max(320, element.clientWidth);
            if (Math.abs(w - plot.width) > 2) {
                plot.setSize({width: w, height});
            }
        });
        observer.observe(element);
        return plot;
    }

    function formatNumber(v) {
        if (Number.isInteger(v)) {
            return String(v);
        }
        const a = Math.abs(v);
        return a !== 0 && (a < 1e-4 || a >= 1e6) ? v.toExponential(4) : v.toPrecision(6).replace(/\.?0+$/, "");
    }

    // The plot's canvas on white with a title line, as a PNG blob.
    function toPng(plot, title) {
        const source = plot.ctx.canvas;
        const pad = 36;
        const canvas = document.createElement("canvas");
        canvas.width = source.width;
        canvas.height = source.height + pad;
        const ctx = canvas.getContext("2d");
        ctx.fillStyle = "#ffffff";
        ctx.fillRect(0, 0, canvas.width, canvas.height);
        ctx.fillStyle = "#0f172a";
        ctx.font = `${Math.round(16 * (window.devicePixelRatio || 1))}px system-ui, sans-serif`;
        ctx.fillText(title, 12, pad * 0.7);
        ctx.drawImage(source, 0, pad);
        return new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
    }

    function download(name, blob) {
        const link = document.createElement("a");
        link.href = URL.createObjectURL(blob);
        link.download = name;
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    }

    return {create, toPng, download, color, formatNumber, axisPlan};
})();
