// The HTML fragment serialisation algorithm, walked with an explicit stack.
#include "tree.hpp"

#include <initializer_list>
#include <string>

namespace html {
namespace {

using detail::element_name;

// Only an element node in the HTML namespace can match, so a template node (its own node type), a
// text node, the document, or an SVG or MathML element with the same tag all give false.
bool is_html(const GumboNode* n, std::initializer_list<GumboTag> tags) {
    if (n->type != GUMBO_NODE_ELEMENT || n->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) {
        return false;
    }
    for (GumboTag t : tags) {
        if (n->v.element.tag == t) {
            return true;
        }
    }
    return false;
}

// These get a start tag only; serialize_children returns false for them, so their children are
// never visited and no end tag is written.
bool serializes_as_void(const GumboNode* n) {
    return is_html(n, {GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR,
                       GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_FRAME, GUMBO_TAG_HR, GUMBO_TAG_IMG,
                       GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM,
                       GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR});
}

// Scripting is off, so noscript content is markup and escaped like any other.
bool holds_raw_text(const GumboNode* n) {
    return is_html(n, {GUMBO_TAG_STYLE, GUMBO_TAG_SCRIPT, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED,
                       GUMBO_TAG_NOFRAMES, GUMBO_TAG_PLAINTEXT});
}

// Ampersands are always escaped, and the two-byte UTF-8 no-break space C2 A0 becomes "&nbsp;" with
// both bytes consumed. Attribute values escape only the double quote, while text escapes only <
// and >: "a<b" stays "a<b" in an attribute but becomes "a&lt;b" in text.
void escape(std::string& out, std::string_view text, bool in_attribute) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&') {
            out += "&amp;";
        } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            out += "&nbsp;";
            ++i;
        } else if (in_attribute && c == '"') {
            out += "&quot;";
        } else if (!in_attribute && c == '<') {
            out += "&lt;";
        } else if (!in_attribute && c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
}

void attribute_name(std::string& out, const GumboAttribute& a) {
    switch (a.attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XLINK:
            out += "xlink:";
            break;
        case GUMBO_ATTR_NAMESPACE_XML:
            out += "xml:";
            break;
        case GUMBO_ATTR_NAMESPACE_XMLNS:
            // The xmlns attribute itself lives in the XMLNS namespace, so without this check it
            // would print as "xmlns:xmlns".
            if (std::string_view(a.name) != "xmlns") {
                out += "xmlns:";
            }
            break;
        case GUMBO_ATTR_NAMESPACE_NONE:
            break;
    }
    out += a.name;
}

void start_tag(std::string& out, const detail::Tree& t, const GumboNode* n) {
    out += '<';
    out += element_name(t, n);
    const GumboVector& attrs = n->v.element.attributes;
    // Attributes come out in gumbo's stored order, each always double-quoted, even when the value
    // is empty.
    for (unsigned i = 0; i < attrs.length; ++i) {
        const auto& a = *static_cast<const GumboAttribute*>(attrs.data[i]);
        out += ' ';
        attribute_name(out, a);
        out += "=\"";
        escape(out, a.value, true);
        out += '"';
    }
    out += '>';
}

// Serialises the children of `root`; a template's children are its contents.
void serialize_children(std::string& out, const detail::Tree& t, const GumboNode* root) {
    detail::walk(
        root,
        [&](const GumboNode* n) {
            switch (n->type) {
                case GUMBO_NODE_ELEMENT:
                case GUMBO_NODE_TEMPLATE:
                    start_tag(out, t, n);
                    // Returning false keeps walk from entering the node, which also means leave is
                    // never called for it.
                    return !serializes_as_void(n);
                case GUMBO_NODE_TEXT:
                case GUMBO_NODE_WHITESPACE:
                case GUMBO_NODE_CDATA:
                    // The parent decides, so text directly inside style, script and the like goes
                    // out verbatim; a template or the document as parent never counts as raw text.
                    if (holds_raw_text(n->parent)) {
                        out += n->v.text.text;
                    } else {
                        escape(out, n->v.text.text, false);
                    }
                    return false;
                case GUMBO_NODE_COMMENT:
                    out += "<!--";
                    out += n->v.text.text;
                    out += "-->";
                    return false;
                case GUMBO_NODE_DOCUMENT:
                    return false;
            }
            return false;
        },
        [&](const GumboNode* n) {
            out += "</";
            out += element_name(t, n);
            out += '>';
        });
}

}  // namespace

std::string inner_html(Element e) {
    std::string out;
    serialize_children(out, *e.tree, e.tree->elements[e.index].node);
    return out;
}

std::string document_html(const Document& doc) {
    std::string out;
    const detail::Tree& t = detail::DocumentAccess::tree(doc);
    const GumboDocument& d = t.output->document->v.document;
    // Only the doctype's name is written; any public or system identifier is left out.
    if (d.has_doctype) {
        out += "<!DOCTYPE ";
        out += d.name;
        out += '>';
    }
    serialize_children(out, t, t.output->document);
    return out;
}

}  // namespace html
