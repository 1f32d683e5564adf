// A refused setting is marked on the field itself: aria-invalid, a message beside it
// that the field names as its description, and the value in force put back into it,
// so that what the form shows is what the target does.

function noteFor(field) {
    const id = field.id + "-refusal";
    let note = document.getElementById(id);
    if (!note) {
        note = document.createElement("span");
        note.id = id;
        note.className = "refusal";
        note.setAttribute("role", "alert");
        // Beside the field: at the end of its label where it has one.
        const label = field.closest("label");
        if (label) {
            label.appendChild(note);
        } else {
            field.after(note);
        }
    }
    return note;
}

// Marks `field` refused with `message` and puts the value in force back with
// `restore` (when given).
export function refuse(field, message, restore) {
    if (restore) {
        restore();
    }
    const note = noteFor(field);
    note.textContent = message;
    note.hidden = false;
    field.setAttribute("aria-invalid", "true");
    field.setAttribute("aria-describedby", note.id);
}

// The field is accepted (or edited again): the mark and the message go.
export function accept(field) {
    if (!field.id) {
        return;
    }
    field.removeAttribute("aria-invalid");
    field.removeAttribute("aria-describedby");
    const note = document.getElementById(field.id + "-refusal");
    if (note) {
        note.hidden = true;
        note.textContent = "";
    }
}
