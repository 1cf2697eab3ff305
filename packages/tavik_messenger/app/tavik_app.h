#pragma once

// The root of the user interface: the edition's presentation in scope for every screen below, its theme
// installed (and re-applied in each interface language), the application title, and a Navigator whose pages
// the application shell hands over, starting with the connect screen with session restore on. A language
// change retranslates the shown screen in place: nothing is rebuilt or restarted, so the restore runs once.

#include <QWidget>

#include <memory>

#include "tavik_messenger/app/app_shell.h"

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

    TavikApp(std::shared_ptr<const MessengerPresentation> presentation, AppDeps deps,
             QWidget* parent = nullptr);

    PresentationScope* scope() const { return scope_; }
    ui::Navigator* navigator() const { return navigator_; }
    AppShell* shell() const { return shell_; }

private:
    void followLanguage();

    PresentationScope* scope_;
    ui::Navigator* navigator_;
    AppShell* shell_;
};

}  // namespace tavik
