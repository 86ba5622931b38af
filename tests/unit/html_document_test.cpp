/*
 * Tests `html::parse_document` and the readers over its tree (`inner_html`, `document_html`,
 * `text_nodes`, `attribute`, `tag_name`), reaching elements through selectors. A table-driven
 * suite pins the serialisation rules for text, attributes, raw-text and RCDATA elements, templates
 * and foreign content. Other tests feed ill-formed bytes, many discarded tokens and 100 000 levels
 * of nesting, the last on a thread with a small stack, to show the parser copes with any input.
 */
#include <html/document.hpp>
#include <html/selector.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Returns the first element matching `selector`; a selector that does not parse or matches nothing
// is reported with the selector text.
html::Element first(const html::Document& doc, std::string_view selector) {
    auto sel = html::parse_selector(selector);
    EXPECT_TRUE(sel.has_value()) << selector;
    auto e = html::select_first(doc, *sel);
    EXPECT_TRUE(e.has_value()) << selector;
    return *e;
}

// One row of the InnerHtml table: `name` becomes the test's suffix, and `body` is parsed as a
// whole page.
struct SerialCase {
    const char* name;
    std::string body;
    std::string inner;  // the inner HTML of the element with id x
};

class InnerHtml : public ::testing::TestWithParam<SerialCase> {};

TEST_P(InnerHtml, SerialisesChildren) {
    html::Document doc = html::parse_document(GetParam().body);
    EXPECT_EQ(html::inner_html(first(doc, "#x")), GetParam().inner);
}

// Text escapes & < > but not quotes; attribute values escape & and " but keep < > and '; script,
// style, xmp and iframe are written verbatim, while textarea and title are escaped. The explicit
// length 52 keeps the embedded NUL, which a plain C string would end on.
INSTANTIATE_TEST_SUITE_P(
    Table, InnerHtml,
    ::testing::Values(
        SerialCase{"plain", "<span id=x>admin</span>", "admin"},
        SerialCase{"blanks_kept", "<span id=x>  admin \n</span>", "  admin \n"},
        SerialCase{"child_markup", "<span id=x class=username><b>admin</b></span>", "<b>admin</b>"},
        SerialCase{"ampersand", "<span id=x>A&amp;B</span>", "A&amp;B"},
        SerialCase{"bare_ampersand", "<span id=x>A & B</span>", "A &amp; B"},
        SerialCase{"text_escapes", "<span id=x>a&nbsp;b &lt;i&gt; \"q\" 'r'</span>",
                   "a&nbsp;b &lt;i&gt; \"q\" 'r'"},
        SerialCase{"attribute_escapes",
                   "<div id=x><a href=\"/a?x=1&amp;y=&quot;2&quot;\" title='&nbsp;<>&apos;'>l</a></div>",
                   "<a href=\"/a?x=1&amp;y=&quot;2&quot;\" title=\"&nbsp;<>'\">l</a>"},
        SerialCase{"attribute_names_lower_and_first_of_duplicates",
                   "<div id=x><a HREF=1 href=2 Data-X=y></a></div>", "<a href=\"1\" data-x=\"y\"></a>"},
        SerialCase{"empty_attribute", "<div id=x><input disabled></div>", "<input disabled=\"\">"},
        SerialCase{"void_elements", "<div id=x>a<br>b<img src=i.png><input value=v><hr><wbr></div>",
                   "a<br>b<img src=\"i.png\"><input value=\"v\"><hr><wbr>"},
        SerialCase{"raw_text", "<div id=x><script>if (a < b && c) {}</script><style>p > a {}</style></div>",
                   "<script>if (a < b && c) {}</script><style>p > a {}</style>"},
        SerialCase{"raw_xmp_iframe_noembed", "<div id=x><xmp><b>&amp;</xmp><iframe>a&<b></iframe></div>",
                   "<xmp><b>&amp;</xmp><iframe>a&<b></iframe>"},
        SerialCase{"raw_element_itself", "<script id=x>a<b&&</script>", "a<b&&"},
        SerialCase{"noscript_is_markup", "<div id=x><noscript><b>n</b> &amp;</noscript></div>",
                   "<noscript><b>n</b> &amp;</noscript>"},
        SerialCase{"rcdata_is_escaped", "<div id=x><textarea>a&amp;<b></textarea><title>&lt;t></title></div>",
                   "<textarea>a&amp;&lt;b&gt;</textarea><title>&lt;t&gt;</title>"},
        SerialCase{"nested_and_comments", "<div id=x><p>1<!-- c -->2</p><ul><li>a<li>b</ul></div>",
                   "<p>1<!-- c -->2</p><ul><li>a</li><li>b</li></ul>"},
        SerialCase{"implied_elements", "<div id=x><table><td>c</table></div>",
                   "<table><tbody><tr><td>c</td></tr></tbody></table>"},
        SerialCase{"template_contents", "<div id=x><template><p>t</p>&amp;</template></div>",
                   "<template><p>t</p>&amp;</template>"},
        SerialCase{"template_itself", "<template id=x><p>t</p></template>", "<p>t</p>"},
        SerialCase{"unknown_tags", "<div id=x><My-Widget Data-A=1>w</my-widget></div>",
                   "<my-widget data-a=\"1\">w</my-widget>"},
        SerialCase{"unknown_tag_names_decoded",
                   std::string("<div id=x><tem\xFFplate>a</tem\xFFplate><b\0x>b</b\0x></div>", 52),
                   "<tem\uFFFDplate>a</tem\uFFFDplate><b\uFFFDx>b</b\uFFFDx>"},
        SerialCase{
            "svg_names_and_xlink",
            "<div id=x><svg viewBox=\"0 0 1 1\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><clippath/>"
            "<a xlink:href=\"#a\" xml:lang=\"en\"></a><foreignObject><b>x</b></foreignObject></svg></div>",
            "<svg viewBox=\"0 0 1 1\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><clipPath></clipPath>"
            "<a xlink:href=\"#a\" xml:lang=\"en\"></a><foreignObject><b>x</b></foreignObject></svg>"},
        SerialCase{"svg_cdata_is_text", "<svg><text id=x>a<![CDATA[<b>&]]></text></svg>", "a&lt;b&gt;&amp;"},
        SerialCase{"mathml", "<div id=x><math definitionurl=u><mi>1</mi></math></div>",
                   "<math definitionURL=\"u\"><mi>1</mi></math>"},
        SerialCase{"foster_parented", "<div id=x><table><tr><td>c</td></tr><b>f</b></table></div>",
                   "<b>f</b><table><tbody><tr><td>c</td></tr></tbody></table>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The doctype and a comment before html are serialised ahead of it, and the title moves into the
// implied head.
TEST(Document, SerialisesTheWholeDocumentWithItsDoctype) {
    html::Document doc = html::parse_document("<!DOCTYPE html><!-- c --><title>x</title>");
    EXPECT_EQ(html::document_html(doc),
              "<!DOCTYPE html><!-- c --><html><head><title>x</title></head><body></body></html>");
    // Empty input still gives the implied html, head and body.
    EXPECT_EQ(html::document_html(html::parse_document("")), "<html><head></head><body></body></html>");
}

TEST(Document, TextNodesAreTakenOneByOneInDocumentOrder) {
    html::Document doc = html::parse_document(
        "<p id=x> a <!--c--><b>b<i>i</i></b><template>t</template>c&amp;d </p>"
        "<svg><text id=y>a<![CDATA[<b>]]></text></svg>");
    // Each text node comes back separately and decoded (&amp; becomes &); comments are skipped,
    // and the template's text is not among them.
    EXPECT_EQ(html::text_nodes(first(doc, "#x")), (std::vector<std::string_view>{" a ", "b", "i", "c&d "}));
    // CDATA inside svg is text, so its content is one node with its markup characters unescaped.
    EXPECT_EQ(html::text_nodes(first(doc, "#y")), (std::vector<std::string_view>{"a<b>"}));
    // A template's children sit in its contents, so `text_nodes` on the template finds none.
    EXPECT_TRUE(html::text_nodes(first(doc, "template")).empty());
}

TEST(Document, AttributesAreDecodedAndTheFirstOfDuplicatesWins) {
    html::Document doc =
        html::parse_document("<a id=x href=\"/e?id=1&amp;t=2\" HREF=/other data-e=\"\" data-s=' s '>l</a>");
    html::Element a = first(doc, "a");
    EXPECT_EQ(html::attribute(a, "href"), "/e?id=1&t=2");
    // Looking up "HREF" finds the same value, so the lookup is case-insensitive here.
    EXPECT_EQ(html::attribute(a, "HREF"), "/e?id=1&t=2");
    EXPECT_EQ(html::attribute(a, "data-e"), "");
    EXPECT_EQ(html::attribute(a, "data-s"), " s ");
    // A missing attribute is nullopt, distinct from the empty string at `data-e`.
    EXPECT_EQ(html::attribute(a, "title"), std::nullopt);
    EXPECT_EQ(html::tag_name(a), "a");
}

TEST(Document, ParsesAnyBytes) {
    // NUL bytes, ill-formed UTF-8 and stray markup still give a document.
    std::string page("<p id=x>a\0b\xff\xfe<</p></div></table>", 32);
    html::Document doc = html::parse_document(page);
    // The NUL is dropped, each invalid byte becomes the three bytes of U+FFFD, the stray '<' is
    // escaped and the stray end tags vanish.
    EXPECT_EQ(html::inner_html(first(doc, "#x")), "ab\xEF\xBF\xBD\xEF\xBF\xBD&lt;");
}

// gumbo turns some character references it cannot map into bytes that are no UTF-8 (an unterminated
// out-of-range hex reference gives a lone 0x99): what the document hands out is well-formed, each such
// byte as U+FFFD, in text, attribute values and comments alike.
TEST(Document, WhatGumboLeavesIllFormedIsReadAsReplacementCharacters) {
    EXPECT_EQ(html::document_html(html::parse_document("&#x99999999")),
              "<html><head></head><body>\xEF\xBF\xBD</body></html>");
    html::Document doc = html::parse_document(
        "<p id=x title='t&#x99999999'>a&#x99999999<!--&#x99999999--><b>&#x99999999</b></p>");
    html::Element p = first(doc, "#x");
    EXPECT_EQ(html::attribute(p, "title"), "t\xEF\xBF\xBD");
    // Inside a comment the reference is kept as written, not decoded.
    EXPECT_EQ(html::inner_html(p), "a\xEF\xBF\xBD<!--&#x99999999--><b>\xEF\xBF\xBD</b>");
    EXPECT_EQ(html::text_nodes(p), (std::vector<std::string_view>{"a\xEF\xBF\xBD", "\xEF\xBF\xBD"}));
    html::Document in_value = html::parse_document("<input name=token value=&#x99999999>");
    EXPECT_EQ(html::attribute(first(in_value, "input"), "value"), "\xEF\xBF\xBD");
}

TEST(Document, WhatTheParserDiscardsIsReusedWithoutHarmingTheTree) {
    // Dropped duplicate attributes, stray end tags and long texts whose buffers grow and are freed while
    // parsing: the blocks are reused, so any mix-up would show in the tree.
    std::string page;
    std::string long_text(3000, 'y');
    // Text lengths cycle through i % 1500, so i = 1600 gets 100 y's and buffers of many sizes are
    // grown and freed.
    for (int i = 0; i < 5000; ++i) {
        std::string n = std::to_string(i);
        page += "<p id=p" + n + " a=" + n + " a=x a=y class=k></x></y>" + n + long_text.substr(0, i % 1500) +
                "</p>";
    }
    html::Document doc = html::parse_document(page);
    auto sel = html::parse_selector("p.k[a]");
    ASSERT_TRUE(sel.has_value());
    auto all = html::select(doc, *sel);
    ASSERT_EQ(all.size(), 5000u);
    // Samples every 499th paragraph: i = 0, 499, …, 4990, eleven in all.
    for (int i = 0; i < 5000; i += 499) {
        std::string n = std::to_string(i);
        EXPECT_EQ(html::attribute(all[i], "id"), "p" + n);
        // Of the three `a` attributes, only the first survives.
        EXPECT_EQ(html::attribute(all[i], "a"), n);
        EXPECT_EQ(html::inner_html(all[i]), n + long_text.substr(0, i % 1500));
    }
}

// Runs `f` on a thread whose stack is far too small for any recursion over 100 000 levels.
void on_small_stack(std::function<void()> f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 512 KiB is far below what a frame per level over 100 000 levels would take.
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    // A lambda with no captures converts to the plain function pointer `pthread_create` needs; the
    // `std::function` travels as the void* argument.
    auto run = [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
    // Joining before return keeps `f` and everything it captures alive while the thread runs it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(Document, DeepNestingNeitherCrashesNorRecurses) {
    constexpr int DEPTH = 100000;
    std::string page;
    for (int i = 0; i < DEPTH; ++i) {
        page += "<span>";
    }
    page += "<span class=username>deep &amp; <b>down</b></span>";
    bool checked = false;
    // Parsing, selecting and serialising all run on the small stack, so work that recursed once
    // per nesting level would overflow there.
    on_small_stack([&] {
        html::Document doc = html::parse_document(page);
        auto sel = html::parse_selector("span span.username");
        ASSERT_TRUE(sel.has_value());
        auto found = html::select(doc, *sel);
        ASSERT_EQ(found.size(), 1u);
        // Beyond the depth bound the nesting flattens: the plain spans and the b are left out, their text
        // kept; the span with a class opens beside the deepest one.
        EXPECT_EQ(html::inner_html(found[0]), "deep &amp; down");
        html::Element outer = first(doc, "body > span");
        EXPECT_EQ(html::text_nodes(outer), (std::vector<std::string_view>{"deep & down"}));
        // The outer span is at depth 3, and KEPT - 2 nested spans fill depths 4 to MAX_TREE_DEPTH
        // - 1; the empty span and the username span then sit side by side at MAX_TREE_DEPTH.
        constexpr int KEPT = html::MAX_TREE_DEPTH - 2;  // html and body above them
        std::string inner;
        for (int i = 1; i < KEPT - 1; ++i) {
            inner += "<span>";
        }
        inner += "<span></span><span class=\"username\">deep &amp; down</span>";
        for (int i = 1; i < KEPT - 1; ++i) {
            inner += "</span>";
        }
        EXPECT_EQ(html::inner_html(outer), inner);
        checked = true;
    });
    // A failed ASSERT inside the lambda returns from the lambda only, so `checked` stays false and
    // the failure shows here.
    EXPECT_TRUE(checked);
}

}  // namespace
