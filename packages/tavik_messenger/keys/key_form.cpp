/*
 * Keeps the fields in the order they were added and hooks into each one twice: an edit runs that
 * field's check again, and Enter moves the focus on. Checks go through validateField, which puts
 * the error on the field as well as returning the result. Fields are held by QPointer, so a
 * destroyed one leaves an empty entry that the loops skip.
 */
#include "tavik_messenger/keys/key_form.h"

#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/text_field.h"

namespace tavik {

KeyForm::KeyForm(QObject* parent) : QObject(parent) {}

void KeyForm::add(ui::TextField* field, Validator validator) {
    entries_.push_back(Entry{field, std::move(validator), false});
    connect(field, &ui::TextField::textEdited, this, [this, field] {
        // Looked up at each edit instead of captured, because a later add may move the entries to
        // new memory.
        if (Entry* entry = entryOf(field)) {
            entry->edited = true;
            validateField(field);
        }
    });
    field->setEnterHandler([this, field] { return moveOn(field); });
}

KeyForm::Entry* KeyForm::entryOf(ui::TextField* field) {
    for (Entry& entry : entries_) {
        if (entry.field == field) return &entry;
    }
    return nullptr;
}

bool KeyForm::validateField(ui::TextField* field) {
    Entry* entry = entryOf(field);
    // A field that was not added, or has no validator, passes and keeps the error text it has.
    if (entry == nullptr || !entry->validator) return true;
    const std::optional<QString> error = entry->validator(field->text());
    field->setError(error.value_or(QString()));
    return !error.has_value();
}

std::vector<ui::TextField*> KeyForm::validateAll() {
    std::vector<ui::TextField*> failing;
    for (const Entry& entry : entries_) {
        if (entry.field && !validateField(entry.field)) failing.push_back(entry.field);
    }
    return failing;
}

void KeyForm::reset() {
    for (Entry& entry : entries_) {
        entry.edited = false;
        if (entry.field) entry.field->setError(QString());
    }
}

bool KeyForm::moveOn(ui::TextField* field) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].field != field) continue;
        for (std::size_t next = i + 1; next < entries_.size(); ++next) {
            // Disabled and destroyed fields are stepped over: with A, a disabled B and C, Enter in
            // A goes to C.
            if (entries_[next].field && entries_[next].field->isEnabled()) {
                entries_[next].field->lineEdit()->setFocus(Qt::TabFocusReason);
                return true;
            }
        }
        // The last field: the key goes on to the form's main action.
        return false;
    }
    return false;
}

}  // namespace tavik
