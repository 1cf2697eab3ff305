#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>

#include <string>

class QComboBox;
class QLabel;

namespace tavik {

// The language drop-down of the connect screen and the settings page. It keeps no choice of its own: it
// always shows the current interface language and hands a new pick to l10n::selectLanguage.
class LanguageSetting : public QWidget {
    Q_OBJECT
public:
    explicit LanguageSetting(QWidget* parent = nullptr);

private:
    void retranslate();
    void showCurrent();
    void choose(int index);
    void showFailure();
    static QCoro::Task<void> change(QPointer<LanguageSetting> view, std::string code);

    QLabel* caption_;
    QComboBox* choices_;
    QLabel* error_;
};

}  // namespace tavik
