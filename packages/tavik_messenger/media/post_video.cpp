/*
 * Shows a linked video as a caption or thumbnail with a button, and on a press runs one open from
 * warning to download to hand-off. The constructor wires the button and the thumbnail's tap to
 * open(), which starts the coroutine run(). That coroutine holds the widget only through a
 * QPointer and checks it again after the waits that can outlive it. opening_ keeps a second open
 * from starting, and client_ lets the destructor stop a running transfer. refresh() brings the
 * button and the error line into step with this state.
 */
#include "tavik_messenger/media/post_video.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/media/platform_io.h"
#include "tavik_messenger/media/post_image.h"
#include "tavik_messenger/media/remote_address.h"
#include "tavik_messenger/media/remote_fetch.h"
#include "tavik_messenger/media/video_handoff.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

PostVideo::PostVideo(PostVideoParams params, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
    setObjectName(QStringLiteral("postVideo"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (params_.thumbnail) {
        PostImageParams image;
        image.src = *params_.thumbnail;
        image.alt = params_.alt;
        image.autoLoad = params_.autoLoad;
        // Replaces the image viewer as the thumbnail's tap, so picture and button start the same
        // open.
        image.onTap = [this] { open(); };
        thumbnail_ = new PostImage(std::move(image), this);
        column->addWidget(thumbnail_);
    } else {
        caption_ = ui::plainLabel(params_.alt, ui::TextStyle::BodyMedium, this);
        caption_->setObjectName(QStringLiteral("postVideo.caption"));
        column->addWidget(caption_);
    }
    button_ = ui::makeButton(ui::ButtonVariant::Text, QString(), this);
    button_->setObjectName(QStringLiteral("postVideo.open"));
    button_->setIcon(ui::icon("play_arrow", ui::currentTheme().colors.primary));
    connect(button_, &QPushButton::clicked, this, [this] { open(); });
    column->addWidget(button_, 0, Qt::AlignLeft);
    errorLine_ = ui::plainLabel(QString(), ui::TextStyle::BodySmall, this, "error");
    errorLine_->setObjectName(QStringLiteral("postVideo.error"));
    column->addWidget(errorLine_);
    refresh();
}

PostVideo::~PostVideo() {
    // Ends a download still running, which could otherwise go on for up to kTimeLimitMs with no
    // widget to show its result.
    if (client_) client_->close();
}

void PostVideo::open() {
    if (opening_) return;
    run(QPointer(this), params_.url);
}

QCoro::Task<void> PostVideo::run(QPointer<PostVideo> view, QString url) {
    // Set before the first wait, so a second press while the warning is still up returns early in
    // open().
    view->opening_ = true;
    view->error_.reset();
    view->refresh();
    std::shared_ptr<RemoteFetch> client;
    std::optional<QString> failure;
    try {
        auto asking = video_handoff::confirm(view.data(), view->params_.exportWarning);
        const bool confirmed = co_await std::move(asking);
        // A declined warning skips the download and leaves failure empty, so the button comes back
        // without an error line.
        if (confirmed && view && view->params_.url == url) {
            client = std::make_shared<RemoteFetch>();
            view->client_ = client;
            auto fetching = fetchPostVideo(client, url);
            QByteArray bytes = co_await std::move(fetching);
            if (view && view->params_.url == url) {
                // The fixed name means that neither the address nor the post chooses what the file
                // is called.
                auto opening = video_handoff::open(std::move(bytes), kFileName);
                co_await std::move(opening);
            }
        }
    } catch (const NoAppError&) {
        failure = l10n::tr("file_no_app");
    } catch (const std::exception&) {
        // Any other std::exception gives this one text; its own message is not shown.
        failure = l10n::tr("file_error");
    }
    // Comes before the check of view, so the client is closed even if the widget has gone
    // meanwhile.
    if (client) client->close();
    if (!view) co_return;
    if (view->client_ == client) view->client_.reset();
    view->error_ = failure;
    view->opening_ = false;
    view->refresh();
}

QCoro::Task<QByteArray> PostVideo::fetchPostVideo(std::shared_ptr<RemoteFetch> client, QString url) {
    const auto address = remote_address::videoUrl(url);
    if (!address) throw FormatError("Invalid video URL");
    auto fetching = fetchVideoUrl(std::move(client), *address);
    co_return co_await std::move(fetching);
}

QCoro::Task<QByteArray> PostVideo::fetchVideoUrl(std::shared_ptr<RemoteFetch> client, QUrl address) {
    FetchLimits limits;
    limits.maxBytes = kMaxBytes;
    limits.timeout = std::chrono::milliseconds(kTimeLimitMs);
    limits.badAnswer = "Invalid video response";
    limits.tooLarge = "Video too large";
    auto getting = RemoteFetch::get(client, std::move(address), limits);
    QByteArray bytes = co_await std::move(getting);
    // An MP4 starts with a four-byte box size followed by the type "ftyp", so the type is looked
    // for at offset 4. Shorter bodies, including an empty one, are refused by the size test.
    if (bytes.size() < 12 || bytes.mid(4, 4) != "ftyp") throw FormatError("Not an MP4");
    co_return bytes;
}

void PostVideo::refresh() {
    button_->setEnabled(!opening_);
    button_->setText(l10n::tr(opening_ ? "s179" : "file_open_external"));
    errorLine_->setVisible(error_.has_value());
    if (error_) ui::setPlainText(errorLine_, *error_);
}

}  // namespace tavik
