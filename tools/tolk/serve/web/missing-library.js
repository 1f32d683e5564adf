// Stands in for the chart library when the build found it missing.
window.uPlotMissing =
    "The chart library is not installed: run ./scripts/setup.sh, then rebuild.";
