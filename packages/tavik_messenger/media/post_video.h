#pragma once

// An MP4 linked from a post: a caption or a thumbnail image, and a button that downloads the file and hands
// it to the system's player, after the export warning where the conversation asks for it. Nothing is
// downloaded before the button (or the thumbnail) is pressed.
//
// Object names: "postVideo", "postVideo.caption", "postVideo.open", "postVideo.error"; the thumbnail is a
// PostImage.

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace tavik {

class PostImage;
class RemoteFetch;

struct PostVideoParams {
    QString url;
    QString alt;
    std::optional<QString> thumbnail;
    bool autoLoad = false;
    bool exportWarning = false;
};

class PostVideo : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 10 * 1024 * 1024;
    static constexpr int kTimeLimitMs = 60000;
    static constexpr auto kFileName = "remote-video.mp4";

    explicit PostVideo(PostVideoParams params, QWidget* parent = nullptr);
    ~PostVideo() override;

    const PostVideoParams& params() const { return params_; }
    PostImage* thumbnail() const { return thumbnail_; }
    bool opening() const { return opening_; }
    const std::optional<QString>& error() const { return error_; }

    // Warning, download and hand-off; nothing when an open runs.
    void open();

    // The checked bytes of an MP4 at `url`; FormatError "Invalid video URL", "Invalid video response",
    // "Video too large" or "Not an MP4", and the client's own failures.
    static QCoro::Task<QByteArray> fetchPostVideo(std::shared_ptr<RemoteFetch> client, QString url);
    // The network half, for an address that has passed remote_address::videoUrl.
    static QCoro::Task<QByteArray> fetchVideoUrl(std::shared_ptr<RemoteFetch> client, QUrl address);

private:
    static QCoro::Task<void> run(QPointer<PostVideo> view, QString url);
    void refresh();

    PostVideoParams params_;
    bool opening_ = false;
    std::optional<QString> error_;
    std::shared_ptr<RemoteFetch> client_;

    QLabel* caption_ = nullptr;
    PostImage* thumbnail_ = nullptr;
    QPushButton* button_;
    QLabel* errorLine_;
};

}  // namespace tavik
