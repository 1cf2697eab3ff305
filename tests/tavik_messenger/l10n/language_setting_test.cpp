/*
 * Operates the language drop-down as a user would and checks that the widget, the language layer
 * and the stored choice agree afterwards. The fixture starts the layer in German on the
 * compiled-in tables with an in-memory store, then builds and shows the widget. A pick only begins
 * the change, so the tests turn the event loop until its result can be seen. The last tests cover
 * what lies outside the widget: Qt's own dialog texts and the font used for Hindi.
 */
#include "tavik_messenger/ui/language_setting.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support/memory_session_backend.h"
#include "support/run_task.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {
namespace {

using test::MemorySessionBackend;

// Events must be processed here, or the change being waited for could not finish. The condition is
// asked once more at the end, so a result that arrives in the last slice before the 5 seconds run
// out still counts.
bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class LanguageSettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The layer has to be started before the widget is built, since the widget takes its texts
        // and its current entry from it.
        backend = std::make_shared<MemorySessionBackend>(std::string("de"));
        auto starting = l10n::initializeLanguage(backend, {}, QString(l10n::kAssetRoot));
        test::runTask(std::move(starting));
        setting = std::make_unique<LanguageSetting>();
        setting->show();
        choices = setting->findChild<QComboBox*>();
        ASSERT_NE(choices, nullptr);
    }

    // What the user does: picks an entry in the open list.
    void pick(const char* code) {
        const int index = choices->findData(QString(code));
        ASSERT_GE(index, 0);
        // Setting the index in code does not emit activated(), which Qt reserves for a choice by
        // the user, so the signal is sent by hand.
        choices->setCurrentIndex(index);
        emit choices->activated(index);
    }

    QLabel* labelWithText(const QString& text) const {
        for (auto* label : setting->findChildren<QLabel*>()) {
            // Hidden labels are passed over, so a message counts only while it can be seen. This
            // works only because the fixture shows the widget.
            if (label->isVisible() && label->text() == text) return label;
        }
        return nullptr;
    }

    std::shared_ptr<MemorySessionBackend> backend;
    std::unique_ptr<LanguageSetting> setting;
    QComboBox* choices = nullptr;
};

TEST_F(LanguageSettingTest, ListsTheLanguagesByTheirOwnNamesAndShowsTheCurrentOne) {
    const std::pair<QString, QString> expected[] = {
        {"en", "English"}, {"ru", "Русский"},    {"de", "Deutsch"},
        {"tr", "Türkçe"},  {"uk", "Українська"}, {"hi", "हिन्दी"},
    };
    ASSERT_EQ(choices->count(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(choices->itemData(i).toString(), expected[i].first);
        EXPECT_EQ(choices->itemText(i), expected[i].second);
    }
    EXPECT_EQ(choices->currentData().toString(), "de");
    EXPECT_NE(labelWithText(l10n::tr("language")), nullptr);
    // tr() returns the key itself when no table has it, so this rules out that the label above
    // matched on an untranslated key.
    EXPECT_NE(l10n::tr("language"), "language");
}

TEST_F(LanguageSettingTest, PickingALanguageSwitchesTheInterface) {
    const QString german = l10n::tr("language");
    pick("uk");
    ASSERT_TRUE(waitFor([] { return l10n::language() == "uk"; }));
    EXPECT_EQ(backend->value, std::optional<std::string>("uk"));
    const QString ukrainian = l10n::tr("language");
    EXPECT_NE(ukrainian, german);
    EXPECT_NE(labelWithText(ukrainian), nullptr);
    EXPECT_EQ(choices->currentData().toString(), "uk");
    // The names in the list stay as they are.
    EXPECT_EQ(choices->itemText(choices->findData(QString("de"))), "Deutsch");

    // A change made elsewhere (the other screen's drop-down) shows here too.
    auto changing = l10n::selectLanguage("en");
    // The drop-down is not touched here, so it can learn of the change only from the language
    // layer.
    test::runTask(std::move(changing));
    EXPECT_EQ(choices->currentData().toString(), "en");
    EXPECT_NE(labelWithText(l10n::tr("language")), nullptr);
}

TEST_F(LanguageSettingTest, AFailedChangeKeepsTheLanguageAndSaysSo) {
    backend->failWrites = true;
    pick("tr");
    // The language is not going to change, so the message is the only sign that the attempt is
    // over. Its text is looked up in German, which is still in force.
    ASSERT_TRUE(waitFor([this] { return labelWithText(l10n::tr("language_error")) != nullptr; }));
    EXPECT_EQ(l10n::language(), "de");
    // pick() had already moved the list to Turkish, so seeing German here shows that the widget
    // set its entry back.
    EXPECT_EQ(choices->currentData().toString(), "de");
    EXPECT_EQ(backend->value, std::optional<std::string>("de"));

    // The next successful change clears the message.
    backend->failWrites = false;
    pick("tr");
    ASSERT_TRUE(waitFor([] { return l10n::language() == "tr"; }));
    EXPECT_EQ(labelWithText(l10n::tr("language_error")), nullptr);
}

// Qt's own dialogs speak the interface language wherever Qt ships a table for it: a box shown before the
// change follows it, and a file dialog opened after it is in the new language.
TEST_F(LanguageSettingTest, QtsOwnTextsFollowTheLanguage) {
    // This one box stays open through all the cases, so its button has to be retranslated in
    // place.
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    buttons.show();
    const auto cancel = [&] { return buttons.button(QDialogButtonBox::Cancel)->text(); };
    const auto fileName = [] {
        QFileDialog dialog;
        // A native dialog would not contain the label that is looked up by its object name. Each
        // call builds a new dialog, so the text is the one in force when it opens.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
        return label != nullptr ? label->text() : QStringLiteral("(no label)");
    };
    struct Case {
        const char* code;
        QString cancel;
        QString fileName;
    };
    // Qt has no Hindi table: its dialogs stay in English there.
    const Case cases[] = {
        {"en", QStringLiteral("Cancel"), QStringLiteral("File &name:")},
        {"de", QStringLiteral("Abbrechen"), QStringLiteral("Datei&name:")},
        {"ru", QStringLiteral("Отмена"), QStringLiteral("&Имя файла:")},
        {"uk", QStringLiteral("Скасувати"), QStringLiteral("&Ім'я файлу:")},
        {"tr", QStringLiteral("İptal"), QStringLiteral("Dosya a&dı:")},
        {"hi", QStringLiteral("Cancel"), QStringLiteral("File &name:")},
        {"en", QStringLiteral("Cancel"), QStringLiteral("File &name:")},
    };
    // Hindi comes right after Turkish, so a Turkish text left behind would show as a failure. The
    // label is read only after the wait for the button, when the switch has reached Qt's own
    // texts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto changing = l10n::selectLanguage(c.code);
        test::runTask(std::move(changing));
        EXPECT_TRUE(waitFor([&] { return cancel() == c.cancel; })) << cancel().toStdString();
        EXPECT_EQ(fileName(), c.fileName);
    }
}

TEST(LocalizedThemeTest, HindiUsesDevanagariAndOtherLanguagesKeepTheThemeFont) {
    const QFont theme(QStringLiteral("DejaVu Sans"), 13);
    const QFont hindi = l10n::localizedTheme(theme, "hi");
    // QFontInfo reports the font really used and not the one requested, so this also fails if the
    // Devanagari font cannot be loaded.
    EXPECT_EQ(QFontInfo(hindi).family(), l10n::kDevanagariFamily);
    EXPECT_EQ(hindi.pointSize(), 13);
    for (const char* code : {"en", "ru", "de", "tr", "uk"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(l10n::localizedTheme(theme, code), theme);
    }
}

}  // namespace
}  // namespace tavik
