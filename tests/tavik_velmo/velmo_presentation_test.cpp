/*
 * Checks the edition's fixed values and factories, then how widgets find their presentation. The
 * first test reads the title, preset bot and theme, and casts the created objects to see which
 * concrete classes stand behind the returned interfaces. The second gives a window a scope, looks
 * it up from inside and outside that window, and counts change signals while swapping the
 * presentation.
 */
#include "tavik_velmo/velmo_presentation.h"

#include <QDialog>
#include <QLabel>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <memory>

#include "tavik_messenger/desktop/product_hosts.h"
#include "tavik_messenger/presentation/page_frame.h"
#include "tavik_messenger/presentation/presentation_scope.h"
#include "tavik_velmo/velmo_directory.h"
#include "tavik_velmo/velmo_navigation.h"

namespace tavik::velmo {
namespace {

TEST(VelmoPresentationTest, CarriesTheEditionsValues) {
    const auto edition = VelmoPresentation::standard();
    EXPECT_EQ(edition->title(), "Tavik Velmo");
    ASSERT_TRUE(edition->presetBot().has_value());
    EXPECT_EQ(edition->presetBot()->name, "ParleyBOT");
    // The host is taken from product_hosts, so what is pinned here is the scheme, the path and the
    // use of that host.
    EXPECT_EQ(edition->presetBot()->url, "https://" + product_hosts::presetBotWebhookHost() + "/webhook");

    const ui::Theme theme = edition->theme();
    EXPECT_EQ(theme.pageBackground, 0xFFF6F7FBu);
    EXPECT_EQ(theme.appBarBackground, 0xFFF6F7FBu);
    EXPECT_EQ(theme.colors.primary, 0xFF2C53D0u);
    EXPECT_EQ(theme.input.horizontalPadding, 18);
    EXPECT_EQ(theme.input.verticalPadding, 14);
    EXPECT_EQ(theme.input.radius, 24);

    QWidget host;
    DirectoryList* list = edition->directory(DirectoryActions{}, &host);
    EXPECT_NE(dynamic_cast<VelmoDirectory*>(list), nullptr);
    // As a child of host, the list is deleted with it at the end of the test.
    EXPECT_EQ(list->parentWidget(), &host);
    std::unique_ptr<PageFrame> frame(edition->navigation(new QLabel("page"), false, [] {}));
    EXPECT_NE(dynamic_cast<VelmoNavigation*>(frame.get()), nullptr);
}

TEST(PresentationScopeTest, FoundFromBelowAndFromDialogsAndChangesByIdentity) {
    QMainWindow window;
    auto* inner = new QLabel(&window);
    EXPECT_EQ(PresentationScope::of(inner), nullptr);

    const auto first = VelmoPresentation::standard();
    auto* scope = new PresentationScope(&window, first);
    // The label is older than the scope, so the lookup has to happen at call time.
    EXPECT_EQ(PresentationScope::of(inner), first.get());
    auto* dialog = new QDialog(&window);
    auto* inDialog = new QLabel(dialog);
    // A dialog is a window of its own, so the search must go on past it to its parent.
    EXPECT_EQ(PresentationScope::of(inDialog), first.get());
    QLabel loose;
    EXPECT_EQ(PresentationScope::of(&loose), nullptr);

    int changes = 0;
    QObject::connect(scope, &PresentationScope::presentationChanged, [&] { ++changes; });
    scope->setPresentation(first);
    EXPECT_EQ(changes, 0);
    // An equal but other object is a change.
    const auto second = VelmoPresentation::standard();
    scope->setPresentation(second);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(PresentationScope::of(inner), second.get());
}

}  // namespace
}  // namespace tavik::velmo
