// A list of the model's signals to tick, as the watch and the scope choose theirs:
// one label per signal (data-name, a box, the name, its type), one Tab stop for the
// whole list with the arrow keys inside.
import {state} from "./page.js";
import {rovingList} from "./keys.js";

// Fills `list` and calls `onChange(name, box)` when a box is ticked or cleared;
// returns the function that brings the Tab stop up to date (after filtering).
export function buildChecklist(list, onChange) {
    list.textContent = "";
    for (const s of state.model.signals) {
        const label = document.createElement("label");
        label.dataset.name = s.name;
        const box = document.createElement("input");
        box.type = "checkbox";
        box.value = s.name;
        box.addEventListener("change", () => onChange(s.name, box));
        const text = document.createElement("span");
        text.className = "name";
        text.textContent = s.name;
        text.title = s.name;
        const type = document.createElement("small");
        type.textContent = s.type;
        label.append(box, text, type);
        list.appendChild(label);
    }
    return rovingList(list);
}

export function checklistBoxes(list) {
    return [...list.querySelectorAll("input[type=checkbox]")];
}
