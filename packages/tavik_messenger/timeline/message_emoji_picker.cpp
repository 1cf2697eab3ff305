/*
 * Shows a scrollable grid of a fixed set of emoji in a bottom sheet and hands back the chosen one.
 * pick() opens the sheet and suspends; choosing an entry closes the surface with that entry as its
 * result, which resumes pick() and becomes its return value. The entries come from a constant
 * table, so only the title depends on the language.
 */
#include "tavik_messenger/timeline/message_emoji_picker.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/l10n/language_notifier.h"
#include "tavik_messenger/timeline/emoji_grid.h"
#include "tavik_messenger/ui/bottom_sheet.h"
#include "tavik_messenger/ui/host_window.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/page_result.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik {

namespace {

// Used at the sides, at the bottom and between title and grid; the top has no margin.
constexpr int kMargin = 12;

// Entries 182 to 184, 187 and 188 are joined sequences: the zero-width joiner belongs to them.
constexpr std::array<std::string_view, MessageEmojiPicker::kCount> kEmoji{
    "😀", "😃", "😄", "😁", "😆", "😅", "😂", "🤣",
    "😊", "🙂", "🙃", "😉", "😇", "🥰", "😍", "🤩",
    "😘", "😗", "😚", "😋", "😛", "😜", "🤪", "😝",
    "🤑", "🤗", "🤭", "🤫", "🤔", "🤐", "🤨", "😐",
    "😑", "😶", "😏", "😒", "🙄", "😬", "🤥", "😌",
    "😔", "😪", "🤤", "😴", "😷", "🤒", "🤕", "🤢",
    "🤮", "🤧", "🥵", "🥶", "🥴", "😵", "🤯", "🤠",
    "🥳", "😎", "🤓", "🧐", "😕", "😟", "🙁", "☹️",
    "😮", "😯", "😲", "😳", "🥺", "😦", "😧", "😨",
    "😰", "😥", "😢", "😭", "😱", "😖", "😣", "😞",
    "😓", "😩", "😫", "🥱", "😤", "😡", "😠", "🤬",
    "😈", "👿", "💀", "👻", "👽", "🤖", "💩", "😺",
    "😸", "😹", "😻", "😼", "😽", "🙀", "😿", "😾",
    "🙈", "🙉", "🙊", "💋", "💌", "💘", "💝", "💖",
    "💗", "💓", "💞", "💕", "💟", "❣️", "💔", "❤️",
    "🧡", "💛", "💚", "💙", "💜", "🤎", "🖤", "🤍",
    "👋", "🤚", "✋", "🖖", "👌", "🤏", "✌️", "🤞",
    "🤟", "🤘", "🤙", "👈", "👉", "👆", "👇", "☝️",
    "👍", "👎", "✊", "👊", "🤛", "🤜", "👏", "🙌",
    "👐", "🤲", "🤝", "🙏", "💪", "✍️", "💅", "🤳",
    "👀", "👁️", "👂", "👃", "🧠", "🦷", "🦴", "👶",
    "👧", "👦", "👩", "👨", "👵", "👴", "🙋", "🙅",
    "🙆", "🤷", "🤦", "💁", "🙇", "🧑\u200D💻", "👩\u200D🍳", "👨\u200D🚀",
    "👮", "🕵️", "🧑\u200D⚕️", "🧑\u200D🎓", "🏃", "🚶", "💃", "🕺",
    "🐶", "🐱", "🐭", "🐹", "🐰", "🦊", "🐻", "🐼",
    "🐨", "🐯", "🦁", "🐮", "🐷", "🐸", "🐵", "🐔",
    "🐧", "🐦", "🐤", "🦆", "🦉", "🦋", "🐝", "🐞",
    "🐢", "🐍", "🦎", "🐙", "🦀", "🐬", "🐳", "🐟",
    "🌹", "🌷", "🌻", "🌸", "🌼", "🌺", "🍀", "🌿",
    "🌱", "🌳", "🌴", "🌵", "🍁", "🍂", "🍃", "🍄",
    "☀️", "🌤️", "☁️", "🌧️", "⛈️", "🌈", "❄️", "☃️",
    "🌙", "⭐", "🌟", "✨", "⚡", "🔥", "💧", "🌊",
    "🍎", "🍏", "🍊", "🍋", "🍌", "🍉", "🍇", "🍓",
    "🍒", "🍑", "🥭", "🍍", "🥑", "🍅", "🥕", "🌽",
    "🥐", "🍞", "🧀", "🍳", "🥞", "🍔", "🍟", "🍕",
    "🌭", "🌮", "🥗", "🍜", "🍝", "🍣", "🍰", "🎂",
    "🍪", "🍩", "🍫", "🍬", "🍭", "🍦", "☕", "🍵",
    "🥤", "🍺", "🍷", "🥂", "🍾", "🍽️", "🥄", "🍴",
    "⚽", "🏀", "🏈", "⚾", "🎾", "🏐", "🏓", "🏸",
    "🥊", "🎯", "🎮", "🎲", "♟️", "🏆", "🥇", "🏅",
    "🎉", "🎊", "🎈", "🎁", "🎀", "🎄", "🎃", "🎆",
    "🎇", "🧨", "🎨", "🎭", "🎬", "🎤", "🎧", "🎵",
    "🎶", "🎸", "🎹", "🥁", "📷", "🎥", "📺", "📻",
    "📱", "💻", "⌨️", "🖱️", "🖨️", "🔋", "💡", "🔦",
    "📚", "📖", "📝", "📌", "📍", "📎", "✂️", "📁",
    "📅", "📊", "📈", "📉", "✉️", "📦", "🔑", "🔒",
    "🔓", "🔔", "🔕", "⏰", "⌛", "⌚", "🔍", "🔎",
    "🛠️", "⚙️", "🧲", "🧪", "💊", "🩹", "💰", "💎",
    "🚗", "🚕", "🚌", "🚎", "🏎️", "🚓", "🚑", "🚒",
    "🚚", "🚲", "🛴", "🏍️", "🚂", "🚆", "✈️", "🚀",
    "🚁", "⛵", "🚢", "⚓", "⛽", "🚦", "🗺️", "🌍",
    "🌎", "🌏", "🏠", "🏡", "🏢", "🏥", "🏫", "🏖️",
    "🏕️", "⛰️", "🌋", "🗽", "🗼", "🏰", "⛩️", "🕌",
    "⛪", "🕍", "✅", "☑️", "✔️", "❌", "❎", "⚠️",
    "⛔", "🚫", "❓", "❔", "❗", "❕", "‼️", "⁉️",
    "💯", "♻️", "🔄", "🔁", "🔀", "▶️", "⏸️", "⏹️",
    "⏩", "⏪", "🔼", "🔽", "⬆️", "⬇️", "⬅️", "➡️",
    "🔴", "🟠", "🟡", "🟢", "🔵", "🟣", "⚫", "⚪",};

}  // namespace

// The table lives as long as the program, so the reference and its views stay valid. Its size is
// fixed by kCount: a surplus entry does not compile, but a missing one leaves an empty view at the
// end, so the two must be changed together.
const std::array<std::string_view, MessageEmojiPicker::kCount>& MessageEmojiPicker::emoji() {
    return kEmoji;
}

// Divides and rounds up, so that a cell is never wider than kMaxCellWidth. A width of exactly two
// such cells gives 2 columns, and one pixel more gives 3. The result is at least 1, also for a
// zero or negative width before layout, so it can be used as a divisor.
int MessageEmojiPicker::columnsFor(int width) {
    if (width <= 0) return 1;
    return std::max(1, (width + kMaxCellWidth - 1) / kMaxCellWidth);
}

MessageEmojiPicker::MessageEmojiPicker(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("emojiPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, 0, kMargin, kMargin);
    column->setSpacing(kMargin);
    auto* title = ui::plainLabel(l10n::tr("emoji"), ui::TextStyle::TitleMedium, this);
    title->setObjectName(QStringLiteral("emojiPicker.title"));
    title_ = title;
    column->addWidget(title);

    std::vector<QString> entries;
    entries.reserve(kCount);
    // Each table entry becomes one string, even when it consists of several code points. The
    // length is passed because a string_view does not promise a terminating zero.
    for (const std::string_view e : kEmoji) entries.push_back(QString::fromUtf8(e.data(), static_cast<qsizetype>(e.size())));
    // Created without a parent; setWidget() below makes the scroll area its owner.
    grid_ = new EmojiGrid(std::move(entries));
    grid_->setObjectName(QStringLiteral("emojiPicker.grid"));
    // Closes the surface that holds this picker. The value must stay a QString, since pick() reads
    // the result back as that type.
    grid_->onChosen = [this](const QString& entry) { ui::closeSurface(this, entry); };
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("emojiPicker.scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets the grid follow the width of the viewport. With the horizontal bar switched off, the
    // grid has to fit by its number of columns, and only vertical scrolling remains.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(grid_);
    column->addWidget(scroll_, 1);
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &MessageEmojiPicker::retranslate);
    // Focus given to the picker goes straight to the grid, so keyboard input reaches the entries.
    setFocusProxy(grid_);
}

void MessageEmojiPicker::retranslate() {
    // The cast relies on title_ being the label made in the constructor.
    ui::setPlainText(static_cast<QLabel*>(title_), l10n::tr("emoji"));
}

QSize MessageEmojiPicker::sizeHint() const {
    // Half the window's height.
    const QWidget* window = ui::hostWindow(const_cast<MessageEmojiPicker*>(this));
    // A window 800 pixels high gives 400. Without a host window, 320 is used.
    const int height = window ? window->height() / 2 : 320;
    return {QWidget::sizeHint().width(), height};
}

// `context` is used only to open the sheet and not after the wait, so it need not outlive the
// choice.
QCoro::Task<std::optional<QString>> MessageEmojiPicker::pick(QWidget* context) {
    auto* picker = new MessageEmojiPicker;
    // The content is half the window high; the sheet adds its own space below it.
    auto showing = ui::showBottomSheet(context, picker, {.maxHeight = 0.6});
    // Suspends here until the sheet reports its result, without blocking the event loop. The
    // picker is not touched afterwards.
    const ui::PageResult result = co_await std::move(showing);
    co_return ui::resultAs<QString>(result);
}

}  // namespace tavik
