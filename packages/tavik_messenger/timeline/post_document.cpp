/*
 * Parses markdown with cmark-gfm and flattens the tree into a list of styled spans plus the plain
 * text used for copying. parseUnlabelled() sets up the parser and hands the tree to a Walker,
 * which descends with the inherited style, the depth and the video link it is inside, adding to
 * the spans and the plain text side by side. Limits on input length, nodes, depth, images and
 * table width bound the work for hostile or odd markdown. Action links without text stay empty
 * until labelActions() names them, so that the parse itself needs no translations and can run on a
 * worker.
 */
#include "tavik_messenger/timeline/post_document.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/timeline/cmark_arena.h"
#include "tavik_messenger/timeline/post_links.h"
#include "tavik_messenger/timeline/readable_address.h"
#include "tavik_messenger/timeline/reply_quote.h"

namespace tavik {

namespace {

// Short posts parse in microseconds with the system's allocator; mapping an arena for each would cost more.
constexpr qsizetype kArenaFrom = 4096;

// "↪ Anna" becomes "Anna". A label that is nothing but the arrow is kept, as the jump would
// otherwise have no text to press.
QString withoutReplyArrow(const QString& label) {
    static const QString arrow = QStringLiteral("\u21AA");
    if (!label.startsWith(arrow)) return label;
    const QString rest = label.mid(arrow.size()).trimmed();
    return rest.isEmpty() ? label : rest;
}

// The parser and the tree that cmark_parser_finish() returns are owned apart, so each needs its
// own deleter.
struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
    void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

QString literalOf(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}

// Extension nodes are told apart by this name; a task list item has the ordinary item type and
// differs only here.
std::string_view typeName(cmark_node* node) {
    const char* name = cmark_node_get_type_string(node);
    return name ? std::string_view(name) : std::string_view();
}

// Holds only for a paragraph directly inside the item; one in a quote within the item is still a
// block.
bool inTightList(cmark_node* paragraph) {
    cmark_node* item = cmark_node_parent(paragraph);
    if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
    cmark_node* list = cmark_node_parent(item);
    return list && cmark_node_get_list_tight(list);
}

// The element name the usual HTML rendering gives a node; empty for text-like nodes.
std::string tagOf(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH:
            return "p";
        case CMARK_NODE_HEADING:
            return "h" + std::to_string(std::clamp(cmark_node_get_heading_level(node), 1, 6));
        case CMARK_NODE_BLOCK_QUOTE:
            return "blockquote";
        case CMARK_NODE_LIST:
            return cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? "ol" : "ul";
        case CMARK_NODE_ITEM:
            return "li";
        case CMARK_NODE_CODE_BLOCK:
            return "pre";
        case CMARK_NODE_THEMATIC_BREAK:
            return "hr";
        case CMARK_NODE_FOOTNOTE_DEFINITION:
            return "div";
        case CMARK_NODE_LINEBREAK:
            return "br";
        case CMARK_NODE_CODE:
            return "code";
        case CMARK_NODE_EMPH:
            return "em";
        case CMARK_NODE_STRONG:
            return "strong";
        case CMARK_NODE_LINK:
            return "a";
        case CMARK_NODE_IMAGE:
            return "img";
        case CMARK_NODE_TEXT:
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_FOOTNOTE_REFERENCE:
            return {};
        default:
            break;
    }
    // Table and strikethrough types get their values when the extensions are registered, so they
    // cannot be case labels above.
    const std::string_view name = typeName(node);
    if (name == "table") return "table";
    if (name == "table_row" || name == "table_header") return "tr";
    if (name == "table_cell") return "td";
    if (name == "strikethrough") return "del";
    return "span";
}

// Blocks get line breaks around them in element(). Table cells are not among them, because the
// cells of a row share a line.
bool isBlock(const std::string& tag) {
    static const char* const kBlocks[] = {"p",  "div", "blockquote", "pre", "h1", "h2", "h3",   "h4",
                                          "h5", "h6",  "li",         "ul",  "ol", "table", "tr"};
    return std::any_of(std::begin(kBlocks), std::end(kBlocks), [&](const char* b) { return tag == b; });
}

// Concatenated text below the node, walked without recursion: emphasis may nest thousands deep.
QString textContent(cmark_node* node) {
    QString out;
    std::unique_ptr<cmark_iter, IterDeleter> it(cmark_iter_new(node));
    cmark_event_type event;
    while ((event = cmark_iter_next(it.get())) != CMARK_EVENT_DONE) {
        // Containers are reported on entering and on leaving; counting only the first keeps text
        // from being added twice.
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node* current = cmark_iter_get_node(it.get());
        switch (cmark_node_get_type(current)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
            case CMARK_NODE_HTML_INLINE:
            case CMARK_NODE_FOOTNOTE_REFERENCE:
                out += literalOf(current);
                break;
            case CMARK_NODE_SOFTBREAK:
                out += QLatin1Char('\n');
                break;
            default:
                break;
        }
    }
    return out;
}

bool hasImageChild(cmark_node* node) {
    for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
        if (cmark_node_get_type(c) == CMARK_NODE_IMAGE) return true;
    }
    return false;
}

// The address as the HTML rendering writes it: the parser leaves non-ASCII letters, brackets and backslashes
// in place, and the link checks read only the encoded form.
QString urlOf(cmark_node* node) {
    const char* url = cmark_node_get_url(node);
    return url ? QString::fromStdString(escapeHref(url)) : QString();
}

QString textForm(const boost::urls::url& u) {
    return QString::fromStdString(std::string(u.buffer()));
}

class Walker {
public:
    // Both flags are only passed on to the spans; they do not change how the tree is walked.
    Walker(bool autoImages, bool exportWarning) : autoImages_(autoImages), exportWarning_(exportWarning) {}

    void visitChildren(cmark_node* parent, const PostStyle& style, int depth, const std::optional<QString>& video) {
        for (cmark_node* c = cmark_node_first_child(parent); c; c = cmark_node_next(c)) {
            // Checked for each sibling too: visit() alone would return at once past the limit, but
            // the loop would still run over every remaining child.
            if (nodes_ > PostDocument::kMaxNodes) return;
            visit(c, style, depth, video);
        }
    }

    PostDocument finish() {
        PostDocument document;
        // Moves the spans out, so a walker serves one document. Only the plain text is trimmed;
        // the spans keep their outer line breaks.
        document.spans = std::move(spans_);
        document.plainText = plain_.trimmed();
        return document;
    }

private:
    // Neighbouring text of equal style grows one span instead of making many: "a", a soft break
    // and "b" end up as a single span "a\nb". The plain text is extended here as well.
    void add(const QString& text, const PostStyle& style) {
        if (text.isEmpty()) return;
        if (!spans_.empty() && spans_.back().kind == PostSpan::Kind::Text && spans_.back().style == style) {
            spans_.back().text += text;
        } else {
            PostSpan span;
            span.text = text;
            span.style = style;
            spans_.push_back(std::move(span));
        }
        plain_ += text;
    }

    // Leaves the plain text alone, because what is copied for a link or image differs from what is
    // shown; callers add that part themselves.
    void embed(PostSpan span) { spans_.push_back(std::move(span)); }

    // Leaves are written out here, reply, action and image nodes become spans, and the rest goes
    // to element(), which comes back here through visitChildren() one level deeper.
    void visit(cmark_node* node, const PostStyle& style, int depth, const std::optional<QString>& video) {
        const cmark_node_type type = cmark_node_get_type(node);
        // A paragraph of a tight list item is no element of its own in the HTML form.
        if (type == CMARK_NODE_PARAGRAPH && inTightList(node)) {
            visitChildren(node, style, depth, video);
            return;
        }
        // A node over the limit is dropped with everything below it, while what was gathered
        // before stays. The depth limit also bounds the recursion, which would otherwise follow
        // the nesting of the input.
        if (++nodes_ > PostDocument::kMaxNodes) return;
        if (depth > PostDocument::kMaxDepth) return;

        switch (type) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_HTML_INLINE:
            case CMARK_NODE_FOOTNOTE_REFERENCE:
                add(literalOf(node), style);
                return;
            case CMARK_NODE_SOFTBREAK:
                add(QStringLiteral("\n"), style);
                return;
            case CMARK_NODE_HTML_BLOCK: {
                // The block's source is shown as text, not interpreted; without this its own line
                // end would add an empty line.
                QString literal = literalOf(node);
                while (literal.endsWith(QLatin1Char('\n'))) literal.chop(1);
                add(literal, style);
                return;
            }
            default:
                break;
        }

        const std::string tag = tagOf(node);
        if (tag == "a") {
            const std::string href = urlOf(node).toStdString();
            // Reply anchors and action links are recognised before element() looks for web and
            // video addresses, so they never become ordinary links.
            if (const auto sequence = reply_quote::quotedSequence(href)) {
                PostSpan span;
                span.kind = PostSpan::Kind::Jump;
                const QString label = textContent(node);
                // The view marks a jump with the reply icon; the arrow that quotes put before the name
                // would show a second one.
                span.text = withoutReplyArrow(label);
                span.style = style;
                span.sequence = *sequence;
                // The copied text keeps the arrow that the shown label loses.
                plain_ += label;
                embed(std::move(span));
                return;
            }
            if (const auto link = ActionLink::parse(href)) {
                const QString content = textContent(node);
                PostSpan span;
                span.kind = PostSpan::Kind::Action;
                // Left empty without text of its own: labelActions() names it on the thread that shows it.
                span.text = content;
                span.style = style;
                span.target = QString::fromStdString(link->text());
                // A link labelled Open is copied as "Open" followed by its target in brackets,
                // since the button itself cannot be copied. A label added later by labelActions()
                // does not enter the plain text.
                plain_ += content + QStringLiteral(" (") + span.target + QLatin1Char(')');
                embed(std::move(span));
                return;
            }
        }
        if (tag == "br") {
            add(QStringLiteral("\n"), style);
            return;
        }
        if (tag == "img") {
            image(node, style, video);
            return;
        }
        element(node, tag, style, depth, video);
    }

    void image(cmark_node* node, const PostStyle& style, const std::optional<QString>& video) {
        // Images past the limit vanish whole, with their alternative text and line breaks.
        if (++images_ > PostDocument::kMaxImages) return;
        const QString src = urlOf(node);
        const QString alt = textContent(node);
        add(QStringLiteral("\n"), style);
        PostSpan span;
        span.style = style;
        span.alt = alt;
        span.autoLoad = autoImages_;
        // Inside a link to a video the picture is that video's preview: the link becomes the
        // target and the picture the thumbnail. Elsewhere the picture is the target itself.
        if (video) {
            span.kind = PostSpan::Kind::Video;
            span.target = *video;
            span.thumbnail = src;
            span.exportWarning = exportWarning_;
        } else {
            span.kind = PostSpan::Kind::Image;
            span.target = src;
        }
        embed(std::move(span));
        // Copied as its alternative text in square brackets, on a line of its own.
        plain_ += QLatin1Char('[') + alt + QLatin1Char(']');
        add(QStringLiteral("\n"), style);
    }

    // Writes one element: the break before it, its own style on top of the inherited one, its
    // content, then the address of a link and the break after. The video link is taken by value,
    // because a link replaces it for its own children only.
    void element(cmark_node* node, const std::string& tag, const PostStyle& inherited, int depth,
                 std::optional<QString> video) {
        const bool block = isBlock(tag);
        // No break before the first block, but one after every block. Two paragraphs A and B give
        // "A\n", then "\nB\n", so an empty line lies between them and finish() trims the end of
        // the plain text.
        if (block && !plain_.isEmpty()) add(QStringLiteral("\n"), inherited);
        // Cells run together would read as one word ("PlatformStatus"): keep them apart.
        if (tag == "td" && cmark_node_previous(node) != nullptr) add(QStringLiteral(" | "), inherited);

        PostStyle style = inherited;
        // Matches h1 to h6; the rule "hr" fits as well, but has no text to make bold.
        if (tag == "strong" || (tag.size() == 2 && tag[0] == 'h')) style.bold = true;
        if (tag == "em" || tag == "blockquote") style.italic = true;
        if (tag == "del") style.decoration = PostStyle::Decoration::LineThrough;
        if (tag == "code" || tag == "pre") style.monospace = true;

        if (tag == "li") {
            // An item is a block, so the break added above already put the bullet at the start of
            // a line.
            add(QStringLiteral("• "), style);
            // The task check box is an element of its own that is skipped; it still counts.
            if (typeName(node) == "tasklist") ++nodes_;
        }

        std::optional<std::string> href;
        if (tag == "a") {
            href = urlOf(node).toStdString();
            const auto videoUri = externalVideoUri(*href);
            // Reset for a link that is no video, so that a picture inside it becomes an ordinary
            // image.
            video = videoUri ? std::optional<QString>(textForm(*videoUri)) : std::nullopt;
            const auto external = externalPostLink(*href);
            const bool imageChild = hasImageChild(node);
            // A plain web link becomes one span and returns, skipping the address added further
            // down because its text already holds it. Formatting inside the label is lost, as only
            // its text is read.
            if (external && !video && !imageChild) {
                const QString content = textContent(node);
                const QString address = textForm(*external);
                // Shown as people read it; opened as encoded.
                const QString shown = readableAddress(address);
                PostSpan span;
                span.kind = PostSpan::Kind::Link;
                // An address written out as the link's text (an autolink) reads like the address beside a
                // label: decoded.
                span.text = content == address || readableAddress(content) == shown
                                ? shown
                                : content + QStringLiteral(" (") + shown + QLatin1Char(')');
                span.style = style;
                // Replaces a line through the text, since a style has room for one decoration
                // only.
                span.style.decoration = PostStyle::Decoration::Underline;
                span.target = address;
                plain_ += span.text;
                embed(std::move(span));
                return;
            }
            if (video && !imageChild) {
                PostSpan span;
                span.kind = PostSpan::Kind::Video;
                span.style = style;
                span.target = *video;
                span.alt = textContent(node);
                span.exportWarning = exportWarning_;
                plain_ += span.alt;
                embed(std::move(span));
            } else {
                // Links with a picture, and links whose address is not accepted, show their
                // content like normal text.
                visitChildren(node, style, depth + 1, video);
            }
        } else if (tag == "pre") {
            // The code block's text sits in a code element of its own.
            if (++nodes_ <= PostDocument::kMaxNodes && depth + 1 <= PostDocument::kMaxDepth &&
                ++nodes_ <= PostDocument::kMaxNodes && depth + 2 <= PostDocument::kMaxDepth) {
                add(literalOf(node), style);
            }
        } else if (tag == "code") {
            // The text inside counts as a node one level deeper, although the parser keeps it in
            // the code node itself.
            if (++nodes_ <= PostDocument::kMaxNodes && depth + 1 <= PostDocument::kMaxDepth) {
                add(literalOf(node), style);
            }
        } else {
            visitChildren(node, style, depth + 1, video);
        }

        if (href) {
            // Reached by video links, links around a picture and refused links: the address
            // follows the content in brackets if webAddress() takes it.
            if (const auto web = webAddress(*href))
                add(QStringLiteral(" (") + readableAddress(textForm(*web)) + QLatin1Char(')'), style);
        }
        if (block) add(QStringLiteral("\n"), style);
    }

    bool autoImages_;
    bool exportWarning_;
    std::vector<PostSpan> spans_;
    QString plain_;
    int nodes_ = 0;
    int images_ = 0;
};

// Looked up by name in parseUnlabelled(); one that is not found is left out and its syntax stays
// text.
constexpr const char* kExtensions[] = {"table", "strikethrough", "tasklist", "autolink"};

// cmark-gfm's table extension spends time quadratic in the cells of a row (half a second for one 5,000-cell
// table); a row wider than any real post's is read without tables.
constexpr int kMaxTablePipes = 256;

// Counts the pipes of each line: 256 pass, the 257th turns tables off for the whole post. Escaped
// pipes and those in code count too. Going by bytes is enough, as neither character can occur
// inside a longer UTF-8 sequence.
bool tableRowsBounded(const QByteArray& text) {
    int pipes = 0;
    for (const char c : text) {
        if (c == '\n') {
            pipes = 0;
        } else if (c == '|' && ++pipes > kMaxTablePipes) {
            return false;
        }
    }
    return true;
}

}  // namespace

PostDocument PostDocument::parse(const QString& text, bool autoImages, bool exportWarning) {
    PostDocument document = parseUnlabelled(text, autoImages, exportWarning);
    document.labelActions();
    return document;
}

// Fills only empty labels, so calling it again changes nothing and a label once set keeps its
// language. Documents must therefore be cached before this call.
void PostDocument::labelActions() {
    for (PostSpan& span : spans) {
        if (span.kind != PostSpan::Kind::Action || !span.text.isEmpty()) continue;
        if (const auto link = ActionLink::parse(span.target.toStdString()))
            span.text = l10n::tr("action_" + link->kind());
    }
}

PostDocument PostDocument::parseUnlabelled(const QString& text, bool autoImages, bool exportWarning) {
    // The initialisation of a local static runs once even when a worker and the event loop get
    // here together.
    static const bool registered = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return true;
    }();
    (void)registered;

    // The limit is in UTF-16 units and applied before encoding, so the bytes can be up to three
    // times as many; the arena threshold below is in bytes.
    const QByteArray utf8 = text.left(kMaxUnits).toUtf8();
    // Made before the parser and its nodes, so it outlives them.
    std::optional<CmarkArena> arena;
    if (utf8.size() >= kArenaFrom) arena.emplace();
    const int options = CMARK_OPT_VALIDATE_UTF8 | CMARK_OPT_FOOTNOTES;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(
        arena ? cmark_parser_new_with_mem(options, CmarkArena::allocator()) : cmark_parser_new(options));
    const bool tables = tableRowsBounded(utf8);
    for (const char* name : kExtensions) {
        if (!tables && std::string_view(name) == "table") continue;
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
    }
    cmark_parser_feed(parser.get(), utf8.constData(), static_cast<size_t>(utf8.size()));
    // Declared last, so the tree is freed first, then the parser, then the arena that may hold
    // both.
    std::unique_ptr<cmark_node, NodeDeleter> root(cmark_parser_finish(parser.get()));

    Walker walker(autoImages, exportWarning);
    // The root itself is neither counted nor styled; its children start at depth 0. Without a root
    // the result is an empty document.
    if (root) walker.visitChildren(root.get(), PostStyle{}, 0, std::nullopt);
    return walker.finish();
}

}  // namespace tavik
