/*
 * Shows a received text in a bubble, choosing between the original and the server's processed
 * version. It watches one message id on an IncomingProcessing; each change of the shared result,
 * each toggle and each language change ends in render(), which rebuilds the body from scratch.
 * processedText() decides whether a result is usable, and none from it means the original is
 * shown. Each watchCurrent() needs a matching unwatchCurrent() made with the same poller and id.
 */
#include "tavik_messenger/incoming/incoming_content.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <string_view>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/type_scale.h"

namespace tavik {

namespace {

// Compared as whole strings, so "text/plain;charset=utf-8" without the space does not match.
constexpr std::array<std::string_view, 4> kTextTypes = {
    "text/plain",
    "text/plain; charset=utf-8",
    "text/markdown",
    "text/markdown; charset=utf-8",
};

using json::stringAt;

// One applied step is enough. Entries that are not objects are skipped, and missing steps count as
// none applied.
bool hasAppliedStep(const boost::json::object& result) {
    const auto* steps = result.if_contains("steps");
    if (!steps || steps->is_null()) return false;
    if (!steps->is_array()) return false;
    for (const auto& step : steps->get_array()) {
        if (!step.is_object()) continue;
        const auto* status = stringAt(step.get_object(), "status");
        if (status && *status == "applied") return true;
    }
    return false;
}

// Missing, null and an empty array mean no transforms; any other value, even of an unexpected
// type, rejects the content.
bool withoutTransforms(const boost::json::object& content) {
    const auto* transforms = content.if_contains("transforms");
    if (!transforms || transforms->is_null()) return true;
    return transforms->is_array() && transforms->get_array().empty();
}

}  // namespace

// Each check that fails returns none. A result with state "complete", one applied step, type
// "text/plain" and body "SGVsbG8h" yields the text "Hello!".
std::optional<IncomingContent::ProcessedText> IncomingContent::processedText(
    const std::optional<boost::json::object>& result) {
    if (!result) return std::nullopt;
    const auto* state = stringAt(*result, "state");
    if (!state || *state != "complete" || !hasAppliedStep(*result)) return std::nullopt;

    const auto* contentValue = result->if_contains("content");
    if (!contentValue || !contentValue->is_object()) return std::nullopt;
    const auto& content = contentValue->get_object();
    if (!withoutTransforms(content)) return std::nullopt;

    const auto* contentType = stringAt(content, "content_type");
    if (!contentType ||
        std::find(kTextTypes.begin(), kTextTypes.end(), std::string_view(*contentType)) == kTextTypes.end()) {
        return std::nullopt;
    }
    const auto* body = stringAt(content, "body");
    if (!body) return std::nullopt;
    const auto bytes = base64::tryDecode(std::string_view(*body));
    if (!bytes) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // QString::fromUtf8 would replace bad bytes instead of failing, so invalid text has to be
    // rejected before it.
    if (!utf8::isValid(text)) return std::nullopt;

    return ProcessedText{QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                         QString::fromUtf8(contentType->data(), static_cast<qsizetype>(contentType->size()))};
}

// The builder must be callable, as render() invokes it without a check. watchCurrent() comes
// before render(), which reads result_.
IncomingContent::IncomingContent(IncomingProcessing& processing, std::string messageId, QString originalText,
                                 Builder builder, QWidget* parent)
    : QWidget(parent),
      processing_(&processing),
      messageId_(std::move(messageId)),
      originalText_(std::move(originalText)),
      builder_(std::move(builder)),
      layout_(new QVBoxLayout(this)),
      mark_(new QLabel(this)),
      toggle_(new QPushButton(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setAlignment(Qt::AlignLeading | Qt::AlignTop);

    mark_->setTextFormat(Qt::PlainText);
    // The theme sets fonts in pixels: a point-size scale would come out negative.
    ui::applyTextStyle(mark_, ui::TextStyle::BodySmall);
    toggle_->setFlat(true);
    toggle_->setCursor(Qt::PointingHandCursor);

    layout_->addWidget(mark_, 0, Qt::AlignLeading);
    layout_->addWidget(toggle_, 0, Qt::AlignLeading);

    connect(toggle_, &QPushButton::clicked, this, &IncomingContent::toggle);
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &IncomingContent::render);

    watchCurrent();
    render();
}

IncomingContent::~IncomingContent() {
    unwatchCurrent();
}

void IncomingContent::setMessage(IncomingProcessing& processing, std::string messageId,
                                 QString originalText) {
    if (processing_ != &processing || messageId_ != messageId) {
        // Must run before the two members are replaced, since it unwatches by the old poller and
        // the old id.
        unwatchCurrent();
        processing_ = &processing;
        messageId_ = std::move(messageId);
        showOriginal_ = false;
        watchCurrent();
    }
    originalText_ = std::move(originalText);
    render();
}

void IncomingContent::watchCurrent() {
    // If another bubble already watches this id, the shared holder may have a value, so callers
    // render right after instead of waiting for a change.
    result_ = processing_->watch(messageId_);
    resultConnection_ = connect(result_.get(), &IncomingResult::changed, this, &IncomingContent::render);
}

void IncomingContent::unwatchCurrent() {
    // Others may keep the holder alive and it may still change, so the connection is cut
    // explicitly.
    disconnect(resultConnection_);
    // The poller normally outlives its bubbles; a late bubble has nothing left to tell.
    if (processing_) processing_->unwatch(messageId_);
    result_.reset();
}

void IncomingContent::toggle() {
    showOriginal_ = !showOriginal_;
    render();
}

void IncomingContent::render() {
    const auto processed = result_ ? processedText(result_->value()) : std::nullopt;

    // Triggers of a render never come from the body, so it can go at once.
    delete body_.data();
    if (processed && !showOriginal_) {
        body_ = builder_(processed->text, processed->contentType, true);
    } else {
        body_ = builder_(originalText_, std::nullopt, false);
    }
    // Index 1 lies between the mark and the toggle; deleting the old body also removed its layout
    // item. A null widget from the builder leaves the space empty.
    if (body_) layout_->insertWidget(1, body_, 0, Qt::AlignLeading);

    // With no processed version both are hidden, but showOriginal_ is kept and applies again if
    // one arrives.
    mark_->setVisible(processed.has_value());
    toggle_->setVisible(processed.has_value());
    if (processed) {
        mark_->setText(l10n::tr("incoming_processed"));
        toggle_->setText(l10n::tr(showOriginal_ ? "incoming_show_processed" : "incoming_show_original"));
    }
}

}  // namespace tavik
