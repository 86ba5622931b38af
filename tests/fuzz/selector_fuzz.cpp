// The selector parser on any text, and matching with what it accepts: on a fixed page, or on the page that
// follows the selector's first line end. Besides not crashing or running away: a refusal has a description,
// select_first() is the first of select(), matches come once each, and where the text can stand inside
// :not() unchanged, :not() matches exactly the other elements.
#include "fuzz_check.hpp"

#include <html/document.hpp>
#include <html/selector.hpp>

#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::string_view PAGE = R"(<!DOCTYPE html>
<html><head><title id=t>T</title></head>
<body id=b class="page">
<div id=d1 class="x  y" lang="en-US" data-v="Hello World">
  <p id=p1 class="x">one</p>
  <p id=p2 class="X">two <span id=s1>in</span></p>
  <span id=s2></span>
  <p id=p3 title="a b c"></p>
</div>
<div id=d2 class="y"><!-- c --><em id=e1></em>   </div>
<ul id=u><li id=l1>1<li id=l2>2<li id=l3>3<li id=l4>4<li id=l5>5</ul>
<table id=tb><tr><td id=c1><a class="btn btn-info" href="/e?id=1">编辑</a></td></tr><b id=f>y</b></table>
<form><input type=hidden name="token" value="abc"><input name=TOKEN></form>
<template id=tp><p id=inside class=x>t</p></template>
<svg id=sv viewBox="0 0 1 1"><foreignObject id=fo></foreignObject><a xlink:href="#x"></a></svg>
<My-Widget id=w></My-Widget>
</body></html>)";

const html::Document& page() {
    static const html::Document doc = html::parse_document(PAGE);
    return doc;
}

std::vector<std::uint32_t> indexes(const std::vector<html::Element>& elements) {
    std::vector<std::uint32_t> out;
    for (const html::Element& e : elements) {
        out.push_back(e.index);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::as_text(data, size);
    std::size_t line_end = input.find('\n');
    std::string_view text = input.substr(0, line_end);
    auto sel = html::parse_selector(text);
    if (!sel) {
        fuzz::check(!sel.error().empty(), "refusal without a description");
        return 0;
    }
    html::Document own;
    if (line_end != std::string_view::npos) {
        own = html::parse_document(input.substr(line_end + 1));
    }
    const html::Document& doc = own ? own : page();
    std::vector<std::uint32_t> found = indexes(html::select(doc, *sel));
    auto first = html::select_first(doc, *sel);
    fuzz::check(first.has_value() == !found.empty(), "select_first and select disagree on a match");
    fuzz::check(!first || first->index == found.front(), "select_first is not the first of select");
    std::set<std::uint32_t> once(found.begin(), found.end());
    fuzz::check(once.size() == found.size(), "an element matched twice");

    if (text.find_first_of("()\\\"'") != std::string_view::npos) {
        return 0;
    }
    auto negated = html::parse_selector(":not(" + std::string(text) + ")");
    if (!negated) {
        return 0;
    }
    auto all = html::parse_selector("*");
    fuzz::check(all.has_value(), "'*' does not parse");
    std::vector<std::uint32_t> others = indexes(html::select(doc, *negated));
    for (std::uint32_t i : others) {
        fuzz::check(!once.contains(i), "an element matches both the selector and its :not()");
    }
    fuzz::check(others.size() + found.size() == html::select(doc, *all).size(),
                "the selector and its :not() leave an element out");
    return 0;
}
