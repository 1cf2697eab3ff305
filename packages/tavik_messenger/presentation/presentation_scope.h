#pragma once

// Where widgets find the edition's presentation. The scope is a QObject child of a root widget (TavikApp
// puts one on the main window); PresentationScope::of(widget) walks up the widget's parents, and from a
// dialog on to the window it belongs to, and returns the presentation of the nearest scope, or null when
// there is none above it. A widget therefore looks it up once it has its place in the tree (when shown or
// refreshed), not in its constructor.
//
// Dependants connect to `presentationChanged`, which fires when another presentation object is installed
// (identity, not equality).

#include <QObject>
#include <QString>

#include <memory>

namespace tavik {

class MessengerPresentation;

class PresentationScope : public QObject {
    Q_OBJECT
public:
    // A scope on `root`, which owns it.
    PresentationScope(QWidget* root, std::shared_ptr<const MessengerPresentation> presentation);

    const MessengerPresentation* presentation() const { return presentation_.get(); }
    std::shared_ptr<const MessengerPresentation> shared() const { return presentation_; }
    void setPresentation(std::shared_ptr<const MessengerPresentation> presentation);

    // The nearest scope above `widget`, or null.
    static PresentationScope* scopeOf(const QWidget* widget);
    // Its presentation, or null.
    static const MessengerPresentation* of(const QWidget* widget);
    // Its presentation's title, or "Tavik" when there is none.
    static QString titleOf(const QWidget* widget);

signals:
    void presentationChanged();

private:
    std::shared_ptr<const MessengerPresentation> presentation_;
};

}  // namespace tavik
