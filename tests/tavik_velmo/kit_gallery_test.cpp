// The kit's pieces on one page, in English and Hindi: checks that text is drawn in fonts that have its
// glyphs (Noto Sans Devanagari for Hindi, the Material icon font for icons) and saves screenshots when
// TAVIK_SCREENSHOTS names a folder.

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRawFont>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "support/memory_session_backend.h"
#include "support/run_task.h"
#include "support/widget_driver.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/adaptive_dialog.h"
#include "tavik_messenger/ui/bottom_sheet.h"
#include "tavik_messenger/ui/busy_button.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/confirm_dialog.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/password_field.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/segmented_selector.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/text_field.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_velmo/velmo_app_bar.h"
#include "tavik_velmo/velmo_theme.h"

namespace tavik::velmo {
namespace {

using l10n::tr;
using test::find;
using test::need;

// Builds the page without a parent, so the caller has to hand it to something that owns it, such
// as a navigator or a main window. The texts are fetched through tr() while the page is being
// built, so a test that wants them in Hindi must select the language before calling this.
QWidget* gallery() {
    auto* page = new QWidget;
    ui::setSurface(page, "page");
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new VelmoAppBar({.actions = {IconAction{"settings", tr("language"), [] {}}},
                                      .isRoot = false,
                                      .onBack = [] {},
                                      .title = tr("desktop_new_message"),
                                      .subtitle = tr("desktop_notifications_running")},
                                     page));
    auto* body = new QWidget(page);
    body->setMaximumWidth(ui::spacing::kFormMaxWidth);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(ui::spacing::kXl, ui::spacing::kL, ui::spacing::kXl, ui::spacing::kL);
    column->setSpacing(ui::spacing::kM);

    auto* heading = new QHBoxLayout;
    heading->addWidget(ui::iconLabel("forum", 40, body));
    heading->addWidget(ui::plainLabel("Tavik Velmo", ui::TextStyle::HeadlineSmall, body));
    column->addLayout(heading);

    auto* selector = new ui::SegmentedSelector(body);
    selector->setObjectName("gallerySegments");
    selector->setSegments(
        {{"a", tr("desktop_show")}, {"b", tr("desktop_quit")}, {"c", tr("language"), false}});
    column->addWidget(selector);

    auto* server = new ui::TextField(tr("language"), body);
    server->setObjectName("galleryField");
    server->setText("https://messenger.tavik.example");
    server->setHelp(tr("dh_rotation_outbox"));
    column->addWidget(server);

    auto* empty = new ui::TextField(tr("desktop_new_message"), body);
    column->addWidget(empty);

    auto* password = new ui::PasswordField(tr("ui_show_password"), body);
    password->setText("correct horse");
    password->setError(tr("action_invalid"));
    column->addWidget(password);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ui::makeButton(ui::ButtonVariant::Filled, tr("desktop_show"), body));
    buttons->addWidget(ui::makeButton(ui::ButtonVariant::Tonal, tr("ui_close"), body));
    buttons->addWidget(ui::makeButton(ui::ButtonVariant::Text, tr("desktop_quit"), body));
    column->addLayout(buttons);

    auto* busy = new ui::BusyButton(tr("desktop_show"), body);
    busy->setObjectName("galleryBusy");
    busy->setBusyText(tr("incoming_processed"));
    column->addWidget(busy);
    busy->setBusy(true);

    auto* disabled = ui::makeButton(ui::ButtonVariant::Destructive, tr("desktop_quit"), body);
    disabled->setEnabled(false);
    column->addWidget(disabled);
    column->addWidget(
        ui::plainLabel("<b>" + tr("dh_peer_changed") + "</b>", ui::TextStyle::BodyMedium, body, "muted"));
    column->addStretch(1);

    // Centres the form. The body has a stretch of 100 against 1 on each side, so it takes nearly
    // all the width until it reaches its maximum: of 510 pixels, about 500 go to the body and 5 to
    // each side. Beyond the maximum, the two side stretches share what is left over equally.
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(body, 100);
    centre->addStretch(1);
    outer->addLayout(centre, 1);
    return page;
}

class KitTest : public ::testing::Test {
protected:
    // Runs once for each suite built on this class, before its first test, and starts the language
    // as English from a backend held in memory. The tests select their language on top of this.
    static void SetUpTestSuite() {
        auto starting = l10n::initializeLanguage(
            std::make_shared<test::MemorySessionBackend>(std::string("en")), {}, QString(l10n::kAssetRoot));
        test::runTask(std::move(starting));
    }
};

class KitGalleryTest : public KitTest, public ::testing::WithParamInterface<const char*> {};

// Asks the question and drops the answer. A QCoro task starts running when it is called, so the
// caller gets the dialog opened without awaiting the result, and can go on to look at it while
// this coroutine is suspended.
QCoro::Task<void> ask(QWidget* context) {
    auto asking = ui::confirm(context, {.title = tr("dh_peer_changed"),
                                        .text = tr("dh_rotation_pending"),
                                        .confirmText = tr("desktop_quit"),
                                        .cancelText = tr("ui_close"),
                                        .destructive = true});
    co_await std::move(asking);
}

TEST_P(KitGalleryTest, DrawsEveryPieceInTheLanguagesFonts) {
    const std::string code = GetParam();
    // Theme and language are both set before gallery() runs, since the page takes its texts while
    // it is being built.
    ui::installTheme(velmoTheme());
    auto selecting = l10n::selectLanguage(code);
    test::runTask(std::move(selecting));

    QMainWindow window;
    auto* navigator = new ui::Navigator;
    window.setCentralWidget(navigator);
    // The gallery becomes the first page of the navigator, which is why the page opened at the end
    // of the test is expected to give a depth of 2.
    navigator->push(gallery());
    test::showAt(&window, 720, 900);

    // Icons come from the compiled-in icon font, whose glyphs exist.
    EXPECT_EQ(ui::iconFamily(), "Material Icons");
    // QRawFont stands for one physical font without the fallback fonts that ordinary text drawing
    // uses, so a glyph missing from the icon font can't be hidden by another font.
    const QRawFont icons = QRawFont::fromFont(ui::iconFont(24));
    EXPECT_TRUE(icons.supportsCharacter(ui::iconGlyph("arrow_back").at(0)));
    // Text: Hindi in Noto Sans Devanagari, the rest in the platform font, with glyphs for every letter shown.
    auto* title = need(&window, "appBar.title");
    // QFontInfo tells which font was really matched, while QFont only tells which was asked for. A
    // Devanagari font that failed to load would show up here.
    const QFontInfo shown(title->font());
    if (code == "hi") {
        EXPECT_EQ(shown.family(), l10n::kDevanagariFamily);
    } else {
        EXPECT_NE(shown.family(), l10n::kDevanagariFamily);
    }
    const QRawFont text = QRawFont::fromFont(title->font());
    // Goes through single UTF-16 units, which is enough for Latin and Devanagari letters because
    // each of them fits in one. A failure prints the code in hex without leading zeros, so U+0928
    // appears as U+928.
    for (const QChar ch : tr("desktop_new_message")) {
        if (ch.isSpace()) continue;
        EXPECT_TRUE(text.supportsCharacter(ch)) << "U+" << std::hex << static_cast<int>(ch.unicode());
    }

    test::screenshot(&window, QString("kit-gallery-%1").arg(code.c_str()));

    ui::SnackBar::of(navigator)->post({tr("desktop_notifications_running"), tr("ui_close"), [] {}});
    test::screenshot(&window, QString("kit-snackbar-%1").arg(code.c_str()));
    // The snack bar is dismissed before the sheet is opened, so that each picture is about one
    // piece.
    ui::SnackBar::of(navigator)->dismissCurrent();

    // Opens the sheet by a direct call instead of a click on the menu button.
    need<VelmoAppBar>(&window, "appBar")->openActions();
    test::screenshot(&window, QString("kit-sheet-%1").arg(code.c_str()));
    test::need<ui::BottomSheet>(&window, QString())->requestDismiss();
    // Dismissing ends over the event loop. Waiting here keeps the sheet from still lying over the
    // window when the question is asked.
    ASSERT_TRUE(test::waitUntil([&] { return window.findChild<ui::BottomSheet*>() == nullptr; }));

    ask(navigator);
    // The dialog object must exist as soon as ask() has returned, but it may become visible later,
    // so existence is asserted at once and visibility is waited for.
    auto* dialog = window.findChild<ui::AdaptiveDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return dialog->isVisible(); }));
    test::screenshot(dialog, QString("kit-confirm-%1").arg(code.c_str()));
    // Cancelling answers the question, so ask() isn't left suspended when the window is destroyed.
    test::click(find(dialog, "confirmCancel"));

    // Below 700 by 600 an adaptive dialog is a page of its own.
    window.resize(480, 640);
    auto* form = new ui::TextField(tr("language"));
    form->setHelp(tr("language_error"));
    ui::showAdaptive(navigator, form, {.title = tr("desktop_new_message")});
    // The gallery and the form's page make two. A dialog of its own would have left the depth at
    // 1.
    ASSERT_EQ(navigator->depth(), 2);
    test::screenshot(&window, QString("kit-adaptive-page-%1").arg(code.c_str()));
}

// The widgets are looked up once, before the change, and the same pointers are read afterwards. So
// the test also shows that the page isn't rebuilt; a rebuild would leave these pointers dangling.
TEST_F(KitTest, ALanguageChangeRefontsTheShownWidgetsInPlace) {
    ui::installTheme(velmoTheme());
    auto english = l10n::selectLanguage("en");
    test::runTask(std::move(english));
    QMainWindow window;
    window.setCentralWidget(gallery());
    test::showAt(&window, 720, 900);
    QWidget* title = need(&window, "appBar.title");
    // A second widget with a font of its own, the input inside the text field, so that the check
    // doesn't rest on the app bar's title alone.
    QWidget* field = find(&window, "galleryField.input");
    ASSERT_NE(field, nullptr);
    EXPECT_NE(QFontInfo(title->font()).family(), l10n::kDevanagariFamily);

    auto hindi = l10n::selectLanguage("hi");
    test::runTask(std::move(hindi));
    // The new font may reach the widgets through later events, so the title is waited for. The
    // input is then checked without a wait of its own.
    ASSERT_TRUE(
        test::waitUntil([&] { return QFontInfo(title->font()).family() == l10n::kDevanagariFamily; }));
    EXPECT_EQ(QFontInfo(field->font()).family(), l10n::kDevanagariFamily);
    // Size and weight of the type scale stay.
    EXPECT_EQ(title->font().pixelSize(), 20);
    EXPECT_TRUE(title->font().bold());

    // Shows that the change works in the other direction too, and leaves English selected, since
    // the language is shared by all tests in the process.
    auto back = l10n::selectLanguage("en");
    test::runTask(std::move(back));
    ASSERT_TRUE(
        test::waitUntil([&] { return QFontInfo(title->font()).family() != l10n::kDevanagariFamily; }));
}

// One language for each branch of the font check: Hindi expects the Devanagari family, English
// anything but that.
INSTANTIATE_TEST_SUITE_P(Languages, KitGalleryTest, ::testing::Values("en", "hi"));

}  // namespace
}  // namespace tavik::velmo
