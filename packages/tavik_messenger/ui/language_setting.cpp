#include "tavik_messenger/ui/language_setting.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

LanguageSetting::LanguageSetting(QWidget* parent)
    : QWidget(parent), caption_(new QLabel(this)), choices_(new QComboBox(this)), error_(new QLabel(this)) {
    caption_->setTextFormat(Qt::PlainText);
    caption_->setBuddy(choices_);
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setProperty("tone", QStringLiteral("error"));
    error_->hide();

    // Each name is drawn in its own script: the outlined list's rows are tall enough for Devanagari too.
    ui::setOutlined(choices_);

    // Names stay in their own language, whatever the interface language is.
    for (const auto& language : l10n::languages()) {
        choices_->addItem(QString::fromUtf8(language.name), QString::fromLatin1(language.code));
    }

    auto* row = new QHBoxLayout;
    const QIcon icon = QIcon::fromTheme(QStringLiteral("preferences-desktop-locale"));
    if (!icon.isNull()) {
        auto* mark = new QLabel(this);
        mark->setPixmap(icon.pixmap(20, 20));
        row->addWidget(mark);
    }
    row->addWidget(choices_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(caption_);
    layout->addLayout(row);
    layout->addWidget(error_);

    // `activated` comes only from the user, so showing the current language never starts a change.
    connect(choices_, &QComboBox::activated, this, &LanguageSetting::choose);
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] {
        error_->hide();
        retranslate();
        showCurrent();
    });
    retranslate();
    showCurrent();
}

void LanguageSetting::retranslate() {
    caption_->setText(l10n::tr("language"));
    choices_->setAccessibleName(caption_->text());
    error_->setText(l10n::tr("language_error"));
}

void LanguageSetting::showCurrent() {
    choices_->setCurrentIndex(choices_->findData(QString::fromStdString(l10n::language())));
}

void LanguageSetting::choose(int index) {
    const QString code = choices_->itemData(index).toString();
    if (code.toStdString() == l10n::language()) return;
    error_->hide();
    change(QPointer<LanguageSetting>(this), code.toStdString());
}

void LanguageSetting::showFailure() {
    showCurrent();
    error_->show();
}

QCoro::Task<void> LanguageSetting::change(QPointer<LanguageSetting> view, std::string code) {
    bool failed = false;
    try {
        auto changing = l10n::selectLanguage(code);
        co_await std::move(changing);
    } catch (...) {
        // Whatever went wrong, the language stays as it was and the user is told.
        failed = true;
    }
    if (failed && view) view->showFailure();
}

}  // namespace tavik
