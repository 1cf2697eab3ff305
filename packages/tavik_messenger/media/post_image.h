#pragma once

// An image embedded in a post by address: an https URL or a data URI. It is fetched only on a tap, or by
// itself when autoLoad is on; the bytes must be a PNG, JPEG or WebP within the pixel budget before anything
// is shown. A tap on the shown image runs onTap, or opens the image viewer when there is none.
//
// Object names: "postImage", "postImage.caption", "postImage.host", "postImage.load", "postImage.blocked",
// "postImage.undecodable", "postImage.error"; the picture is an ImageFrame ("imageFrame").

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavik {

class ImageFrame;
class RemoteFetch;

struct PostImageParams {
    QString src;
    QString alt;
    bool autoLoad = false;
    std::function<void()> onTap;
};

class PostImage : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 4 * 1024 * 1024;
    static constexpr int kMaxDataUri = 90000;
    static constexpr int kTimeLimitMs = 20000;

    explicit PostImage(PostImageParams params, QWidget* parent = nullptr);
    ~PostImage() override;

    // A rebuild with new values: a new source starts over.
    void setParams(PostImageParams params);
    const PostImageParams& params() const { return params_; }

    // Fetches the source unless a load runs; the outcome lands only while the source is the same.
    void load();

    const std::optional<QByteArray>& bytes() const { return bytes_; }
    bool loading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    ImageFrame* frame() const { return frame_; }

    // The checked bytes of `src` (FormatError for any refusal); a network source goes through `client`,
    // which is closed when the fetch ends.
    static QCoro::Task<QByteArray> fetch(std::shared_ptr<RemoteFetch> client, QString src);
    // The network half of fetch, for an address that has passed remote_address::imageUrl.
    static QCoro::Task<QByteArray> fetchUrl(std::shared_ptr<RemoteFetch> client, QUrl url);
    // The bytes of a data URI of a PNG, JPEG or WebP in base64, at most kMaxDataUri long; FormatError else.
    static QByteArray dataUriBytes(const QString& src);

private:
    static QCoro::Task<void> run(QPointer<PostImage> view, QString src);
    void scheduleLoad();
    void closeClient();
    void showBytes(QByteArray bytes);
    void openViewer();
    void refresh();

    PostImageParams params_;
    std::optional<QByteArray> bytes_;
    bool loading_ = false;
    std::optional<QString> error_;
    std::shared_ptr<RemoteFetch> client_;
    bool undecodable_ = false;

    QVBoxLayout* column_;
    QLabel* caption_;
    ImageFrame* frame_ = nullptr;
    QLabel* undecodableLine_;
    QLabel* host_;
    QPushButton* button_;
    QLabel* blocked_;
    QLabel* errorLine_;
};

}  // namespace tavik
