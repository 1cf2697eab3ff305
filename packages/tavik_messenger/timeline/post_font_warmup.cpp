#include "tavik_messenger/timeline/post_font_warmup.h"

#include <QCoreApplication>
#include <QImage>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "tavik_messenger/timeline/post_content.h"

namespace tavik::post_font_warmup {

namespace {

// Plain, bold, italic and code runs; the scripts whose fonts load apart; emoji; and a private-use character,
// which no font has, so that the whole fallback list is opened. The East Asian faces are large (several
// megabytes resident once loaded): they are loaded ahead only for a person whose languages use them; for
// anyone else the first such post loads them itself, still within its layout budget.
struct Sample {
    const char16_t* text;
    bool eastAsian;
};
const Sample kSamples[] = {
    {u"warm **bold** _italic_ `code` [link](https://example.com) \u0440\u0443\u0441\u0441\u043A\u0438\u0439", false},
    {u"\u4E2D\u6587 \u65E5\u672C\u8A9E \u3072\u3089\u304C\u306A \u30AB\u30BF\u30AB\u30CA", true},
    {u"\uD55C\uAD6D\uC5B4", true},
    {u"\u0939\u093F\u0928\u094D\u0926\u0940", false},
    {u"\u0627\u0644\u0639\u0631\u0628\u064A\u0629 \u05E2\u05D1\u05E8\u05D9\u05EA", false},
    {u"\u2764\uFE0F \U0001F9D1\u200D\U0001F4BB", false},
    {u"\uE000", false},
};

const std::vector<const char16_t*>& chosen() {
    static const std::vector<const char16_t*> texts = [] {
        const bool withEastAsian = eastAsian(QLocale::system().uiLanguages());
        std::vector<const char16_t*> out;
        for (const Sample& sample : kSamples) {
            if (!sample.eastAsian || withEastAsian) out.push_back(sample.text);
        }
        return out;
    }();
    return texts;
}

void next(std::size_t step) {
    if (step >= steps()) return;
    runStep(step);
    QTimer::singleShot(0, QCoreApplication::instance(), [step] { next(step + 1); });
}

}  // namespace

bool eastAsian(const QStringList& languages) {
    for (const QString& name : languages) {
        switch (QLocale(name).language()) {
            case QLocale::Chinese:
            case QLocale::Cantonese:
            case QLocale::Japanese:
            case QLocale::Korean:
                return true;
            default:
                break;
        }
    }
    return false;
}

std::size_t steps() {
    return chosen().size();
}

void runStep(std::size_t step) {
    if (step >= steps()) return;
    PostContentParams params;
    params.text = QString::fromUtf16(chosen()[step]);
    params.isMarkdown = true;
    params.tools = false;
    PostContent post(std::move(params));
    post.setAttribute(Qt::WA_DontShowOnScreen);
    const int width = 336;
    post.resize(width, std::max(1, post.heightForWidth(width)));
    QImage canvas(post.size(), QImage::Format_ARGB32_Premultiplied);
    post.render(&canvas);
}

void schedule(int delayMs) {
    if (QCoreApplication::instance() == nullptr) return;
    QTimer::singleShot(delayMs, QCoreApplication::instance(), [] { next(0); });
}

}  // namespace tavik::post_font_warmup
