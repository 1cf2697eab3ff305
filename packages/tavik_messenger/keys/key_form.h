#pragma once

// The fields of one key-flow form, in the order they were built, each with its check. A field is checked
// again on every edit once the user has changed it; Enter moves to the next field, and on the last one it
// presses the frame's primary button (the form's main action). key_flow::validateKeyForm checks them all.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tavik::ui {
class TextField;
}

namespace tavik {

class KeyForm : public QObject {
    Q_OBJECT
public:
    // The localized error of a text, or none when it passes.
    using Validator = std::function<std::optional<QString>(const QString&)>;

    explicit KeyForm(QObject* parent = nullptr);

    // Adds `field` after the fields added so far.
    void add(ui::TextField* field, Validator validator);
    // Checks one field and shows its error (or clears it); true when it passes.
    bool validateField(ui::TextField* field);
    // Checks every field, each showing its error; the failing ones in build order.
    std::vector<ui::TextField*> validateAll();
    // Forgets the errors and the "changed by the user" marks (after the fields were emptied).
    void reset();

private:
    struct Entry {
        QPointer<ui::TextField> field;
        Validator validator;
        bool edited = false;
    };
    Entry* entryOf(ui::TextField* field);
    // Enter in `field`: the focus moves to the next enabled field; false on the last one.
    bool moveOn(ui::TextField* field);

    std::vector<Entry> entries_;
};

}  // namespace tavik
