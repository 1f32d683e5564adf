// The page by keyboard: Enter in a field applies its form, as its button would, and
// a list of signals is a single Tab stop whose boxes the arrow keys move through
// (Space ticks one), so that Tab reaches the next control without passing every signal.

// Enter in any field inside `container` clicks `button`; a button that is disabled
// (a capture running, an unusable link) stays unpressed. Buttons keep their own Enter.
export function enterClicks(container, button) {
    container.addEventListener("keydown", (e) => {
        if (e.key !== "Enter" || e.isComposing || e.repeat || !e.target.matches("input, select")) {
            return;
        }
        e.preventDefault();
        button.click();
    });
}

// Makes the boxes of `list` (matched by `itemSelector`) one Tab stop: the box last
// moved to keeps tabindex 0, the others -1; boxes whose label is hidden (filtered out)
// are skipped. Call the returned function after the items or the filter change.
export function rovingList(list, itemSelector = "input[type=checkbox]") {
    let current = null;
    const items = () => [...list.querySelectorAll(itemSelector)].filter((i) => !i.closest("[hidden]"));
    const sync = () => {
        const shown = items();
        if (!shown.includes(current)) {
            current = shown.find((i) => i.checked) || shown[0] || null;
        }
        for (const i of list.querySelectorAll(itemSelector)) {
            i.tabIndex = i === current ? 0 : -1;
        }
    };
    const moveTo = (item) => {
        current = item;
        sync();
        item.focus();
    };
    list.addEventListener("focusin", (e) => {
        if (e.target.matches(itemSelector) && e.target !== current) {
            current = e.target;
            sync();
        }
    });
    list.addEventListener("keydown", (e) => {
        const shown = items();
        const at = shown.indexOf(e.target);
        if (at < 0 || e.altKey || e.ctrlKey || e.metaKey) {
            return;
        }
        const next = {ArrowDown: at + 1, ArrowRight: at + 1, ArrowUp: at - 1, ArrowLeft: at - 1, Home: 0,
                      End: shown.length - 1, PageDown: at + 10, PageUp: at - 10}[e.key];
        if (next === undefined) {
            return;
        }
        e.preventDefault();
        moveTo(shown[Math.max(0, Math.min(shown.length - 1, next))]);
    });
    sync();
    return sync;
}
