/*
 * Builds the root widget in dependency order: theme, presentation scope, navigator, locale, then
 * the shell that puts up the first screen. After that it only follows language changes.
 */
#include "tavik_messenger/app/tavik_app.h"

#include <QGuiApplication>
#include <QLocale>
#include <QVBoxLayout>

#include <optional>
#include <utility>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/presentation/messenger_presentation.h"
#include "tavik_messenger/presentation/presentation_scope.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

TavikApp::TavikApp(std::shared_ptr<const MessengerPresentation> presentation, AppDeps deps, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("tavikApp"));
    setWindowTitle(QString::fromLatin1(kApplicationTitle));
    QGuiApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    // The theme is read first because the next line moves presentation away.
    ui::installTheme(presentation->theme());
    scope_ = new PresentationScope(this, std::move(presentation));

    navigator_ = new ui::Navigator(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(navigator_);

    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &TavikApp::followLanguage);
    // Called once by hand, since the signal reports only later changes, and before the shell so
    // that the first screen is built under the right locale.
    followLanguage();
    shell_ = new AppShell(navigator_, std::move(deps));
    shell_->showConnect(true, std::nullopt);
}

void TavikApp::followLanguage() {
    // Dates, numbers and the toolkit's own texts follow the interface language.
    const QLocale locale(QString::fromStdString(l10n::language()));
    QLocale::setDefault(locale);
    setLocale(locale);
}

}  // namespace tavik
