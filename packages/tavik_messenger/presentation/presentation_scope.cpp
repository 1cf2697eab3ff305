/*
 * Finds the presentation that applies to a widget by climbing its parents to the nearest attached
 * scope. of() and titleOf() build on scopeOf() and add their own fallbacks, while
 * setPresentation() swaps the object and tells listeners.
 */
#include "tavik_messenger/presentation/presentation_scope.h"

#include <QWidget>

#include "tavik_messenger/presentation/messenger_presentation.h"

namespace tavik {

PresentationScope::PresentationScope(QWidget* root, std::shared_ptr<const MessengerPresentation> presentation)
    : QObject(root), presentation_(std::move(presentation)) {
    setObjectName(QStringLiteral("presentationScope"));
}

void PresentationScope::setPresentation(std::shared_ptr<const MessengerPresentation> presentation) {
    // Reinstalling the same object emits nothing. Otherwise the swap precedes the signal, so slots
    // already read the new presentation; raw pointers taken from of() earlier may dangle by then.
    if (presentation.get() == presentation_.get()) return;
    presentation_ = std::move(presentation);
    emit presentationChanged();
}

PresentationScope* PresentationScope::scopeOf(const QWidget* widget) {
    // A dialog's parent widget is the window it belongs to, so the walk leaves dialogs by itself.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        // Searching direct children only keeps a scope deeper in another branch from being
        // mistaken for one above the widget.
        if (auto* scope = w->findChild<PresentationScope*>(QString(), Qt::FindDirectChildrenOnly))
            return scope;
    }
    return nullptr;
}

const MessengerPresentation* PresentationScope::of(const QWidget* widget) {
    const PresentationScope* scope = scopeOf(widget);
    return scope != nullptr ? scope->presentation() : nullptr;
}

QString PresentationScope::titleOf(const QWidget* widget) {
    const MessengerPresentation* presentation = of(widget);
    return presentation != nullptr ? presentation->title() : QStringLiteral("Tavik");
}

}  // namespace tavik
