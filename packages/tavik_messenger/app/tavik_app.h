#pragma once

// The root of the user interface: the edition's presentation in scope for every screen below, its theme
// installed (and re-applied in each interface language), the application title, and a Navigator whose first
// page is the connect screen with session restore on. A language change retranslates the shown screen in
// place: nothing is rebuilt or restarted, so the restore runs once.

#include <QWidget>

#include <memory>

#include "tavik_messenger/connect/connect_screen_deps.h"

namespace tavik {

class MessengerPresentation;
class PresentationScope;

namespace ui {
class Navigator;
}

class TavikApp : public QWidget {
    Q_OBJECT
public:
    // The title the toolkit reports to the system, whatever the edition.
    static constexpr const char* kApplicationTitle = "Tavik Velmo";

    TavikApp(std::shared_ptr<const MessengerPresentation> presentation, ConnectScreenDeps deps,
             QWidget* parent = nullptr);

    PresentationScope* scope() const { return scope_; }
    ui::Navigator* navigator() const { return navigator_; }

private:
    void followLanguage();

    PresentationScope* scope_;
    ui::Navigator* navigator_;
};

}  // namespace tavik
