#pragma once

#include <QObject>

namespace tavik::l10n {

// Announces changes of the interface language; the views rebuild their texts on it.
class LanguageNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void languageChanged();
};

}  // namespace tavik::l10n
