// Shows what the server reads from the target.
fetch("/api/target").then((r) => r.json()).then((t) => {
    document.getElementById("target").textContent = JSON.stringify(t, null, 2);
});
