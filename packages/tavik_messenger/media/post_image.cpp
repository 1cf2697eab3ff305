/*
 * Shows a post's image once it has been fetched, on a click or automatically, and until then a
 * load button or the reason there is none. load() starts run, which lets fetch choose between an
 * inline data URI and a remote address and passes the bytes to showBytes for a new ImageFrame.
 * bytes_, loading_, error_ and undecodable_ hold the state; refresh turns them into visible rows,
 * so it has to run after they change.
 */
#include "tavik_messenger/media/post_image.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/media/image_frame.h"
#include "tavik_messenger/media/image_viewer.h"
#include "tavik_messenger/media/raster_image.h"
#include "tavik_messenger/media/remote_address.h"
#include "tavik_messenger/media/remote_fetch.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

namespace {

// A source without this prefix is treated as a remote address, which imageUrl must then accept.
bool isDataSource(const QString& src) {
    return src.startsWith(QLatin1String("data:image/"));
}

}  // namespace

PostImage::PostImage(PostImageParams params, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
    setObjectName(QStringLiteral("postImage"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(4);
    caption_ = ui::plainLabel(QString(), ui::TextStyle::BodySmall, this, "muted");
    caption_->setObjectName(QStringLiteral("postImage.caption"));
    undecodableLine_ = ui::plainLabel(l10n::tr("s177"), ui::TextStyle::BodyMedium, this, "muted");
    undecodableLine_->setObjectName(QStringLiteral("postImage.undecodable"));
    host_ = ui::plainLabel(QString(), ui::TextStyle::BodySmall, this, "muted");
    host_->setObjectName(QStringLiteral("postImage.host"));
    button_ = ui::makeButton(ui::ButtonVariant::Text, QString(), this);
    button_->setObjectName(QStringLiteral("postImage.load"));
    button_->setIcon(ui::icon("image", ui::currentTheme().colors.primary));
    connect(button_, &QPushButton::clicked, this, [this] { load(); });
    blocked_ = ui::plainLabel(l10n::tr("s181"), ui::TextStyle::BodyMedium, this, "muted");
    blocked_->setObjectName(QStringLiteral("postImage.blocked"));
    errorLine_ = ui::plainLabel(QString(), ui::TextStyle::BodySmall, this, "error");
    errorLine_->setObjectName(QStringLiteral("postImage.error"));

    column_->addWidget(caption_);
    column_->addWidget(undecodableLine_);
    column_->addWidget(host_);
    column_->addWidget(button_, 0, Qt::AlignLeft);
    column_->addWidget(blocked_);
    column_->addWidget(errorLine_);
    refresh();
    if (params_.autoLoad) scheduleLoad();
}

PostImage::~PostImage() {
    closeClient();
}

void PostImage::setParams(PostImageParams params) {
    const bool sourceChanged = params.src != params_.src;
    const bool wasAuto = params_.autoLoad;
    params_ = std::move(params);
    // Everything fetched belongs to the old source. When only other parameters change, the bytes
    // and the frame are kept.
    if (sourceChanged) {
        closeClient();
        bytes_.reset();
        // Cleared here because a run for the old source returns early on seeing the new one and
        // leaves the flag alone.
        loading_ = false;
        error_.reset();
        undecodable_ = false;
        delete frame_;
        frame_ = nullptr;
    }
    refresh();
    // Loads for a new source or when autoLoad has just been switched on. Setting the same
    // parameters again after a failure therefore does not retry.
    if (params_.autoLoad && !bytes_ && !loading_ && (sourceChanged || !wasAuto)) scheduleLoad();
}

void PostImage::scheduleLoad() {
    // After the frame: the timer dies with the view, so a view that is gone loads nothing.
    QTimer::singleShot(0, this, [this] { load(); });
}

void PostImage::closeClient() {
    // A running fetch holds its own reference to the client, so dropping client_ alone would not
    // end it.
    if (client_) client_->close();
    client_.reset();
}

void PostImage::load() {
    // A click and a scheduled load can both arrive; the second does nothing while the first is
    // running.
    if (loading_) return;
    run(QPointer(this), params_.src);
}

QCoro::Task<void> PostImage::run(QPointer<PostImage> view, QString src) {
    // Until the first await the view is certainly there, as load() calls this directly, so it is
    // used unchecked.
    view->loading_ = true;
    view->error_.reset();
    view->refresh();
    auto client = std::make_shared<RemoteFetch>();
    view->client_ = client;
    std::optional<QByteArray> fetched;
    try {
        auto fetching = fetch(client, src);
        fetched = co_await std::move(fetching);
    } catch (const std::exception&) {
        // `fetched` stays empty, which becomes the error line below.
        client->close();
    }
    // During the await the view may have been destroyed or given another source; this result then
    // belongs to nobody.
    if (!view || view->params_.src != src) co_return;
    // Clears only this run's own client, not one that a later run has stored.
    if (view->client_ == client) view->client_.reset();
    if (fetched) {
        view->showBytes(std::move(*fetched));
    } else {
        view->error_ = l10n::tr("s176");
    }
    view->loading_ = false;
    view->refresh();
}

// Takes "data:image/png;base64,AAAA" apart as follows: the comma is at 21, the 16 characters from
// 5 split into "image/png" and "base64", and "AAAA" decodes to three bytes. Any other form throws
// FormatError, which run shows as a failed load.
QByteArray PostImage::dataUriBytes(const QString& src) {
    // Checked first, so an oversized source is never split, copied or decoded.
    if (src.size() > kMaxDataUri) throw FormatError("");
    const qsizetype comma = src.indexOf(QLatin1Char(','));
    if (!src.startsWith(QLatin1String("data:")) || comma < 0) throw FormatError("");
    const QStringList header = src.mid(5, comma - 5).split(QLatin1Char(';'));
    const QString mime = header.front().toLower();
    if (mime != QLatin1String("image/png") && mime != QLatin1String("image/jpeg") &&
        mime != QLatin1String("image/webp")) {
        throw FormatError("");
    }
    // base64 has to be the last part, though other parameters may stand between it and the type.
    if (header.size() < 2 || header.back().toLower() != QLatin1String("base64")) throw FormatError("");
    const auto decoded = base64::tryDecode(src.mid(comma + 1).toStdString());
    if (!decoded) throw FormatError("");
    return QByteArray(reinterpret_cast<const char*>(decoded->data()),
                      static_cast<qsizetype>(decoded->size()));
}

QCoro::Task<QByteArray> PostImage::fetch(std::shared_ptr<RemoteFetch> client, QString src) {
    if (isDataSource(src)) {
        QByteArray bytes = dataUriBytes(src);
        // The declared type is not enough: ImageFrame needs bytes whose own header passes.
        if (!previewableImage(bytes)) throw FormatError("");
        co_return bytes;
    }
    const auto url = remote_address::imageUrl(src);
    // refresh hides the button for such an address, but an automatic load still gets here.
    if (!url) throw FormatError("");
    auto fetching = fetchUrl(std::move(client), *url);
    co_return co_await std::move(fetching);
}

QCoro::Task<QByteArray> PostImage::fetchUrl(std::shared_ptr<RemoteFetch> client, QUrl url) {
    FetchLimits limits;
    limits.maxBytes = kMaxBytes;
    limits.timeout = std::chrono::milliseconds(kTimeLimitMs);
    QByteArray bytes;
    try {
        auto getting = RemoteFetch::get(client, std::move(url), limits);
        bytes = co_await std::move(getting);
    } catch (...) {
        // Closes the client on any exception and passes it on to run; the normal path closes it
        // below.
        client->close();
        throw;
    }
    client->close();
    if (!previewableImage(bytes)) throw FormatError("");
    co_return bytes;
}

void PostImage::showBytes(QByteArray bytes) {
    bytes_ = bytes;
    undecodable_ = false;
    delete frame_;
    frame_ = new ImageFrame(std::move(bytes), this);
    frame_->setAccessibleName(params_.alt);
    // params_ is read at the time of the tap, so a callback replaced through setParams takes
    // effect on the existing frame.
    frame_->onTap = [this] {
        if (params_.onTap) {
            params_.onTap();
        } else {
            openViewer();
        }
    };
    // bytes_ stays set, so refresh swaps the frame for the undecodable line and does not offer the
    // load button again.
    frame_->onUndecodable = [this] {
        undecodable_ = true;
        refresh();
    };
    // Index 1 is just below the caption and above the status rows.
    column_->insertWidget(1, frame_);
}

void PostImage::openViewer() {
    if (bytes_) ImageViewer::open(this, *bytes_, params_.alt);
}

void PostImage::refresh() {
    const bool https = !isDataSource(params_.src);
    const auto url = https ? remote_address::imageUrl(params_.src) : std::nullopt;
    // An empty url has two meanings: an inline source, which is allowed, or a refused address,
    // which is not.
    const bool allowed = !https || url.has_value();
    ui::setPlainText(caption_, params_.alt);
    caption_->setVisible(!params_.alt.isEmpty());
    if (frame_) frame_->setVisible(bytes_.has_value() && !undecodable_);
    undecodableLine_->setVisible(bytes_.has_value() && undecodable_);
    host_->setVisible(!bytes_ && url.has_value());
    if (url) ui::setPlainText(host_, l10n::tr("s178", {url->host()}));
    // After a failed load bytes_ is still empty, so the button remains for another try beside the
    // error line.
    button_->setVisible(!bytes_ && allowed);
    button_->setEnabled(!loading_);
    button_->setText(l10n::tr(loading_ ? "s179" : "s180"));
    blocked_->setVisible(!bytes_ && !allowed);
    errorLine_->setVisible(error_.has_value());
    if (error_) ui::setPlainText(errorLine_, *error_);
}

}  // namespace tavik
