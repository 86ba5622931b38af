// The strict JSON reader and the record readers on any bytes. Besides not crashing: every string it accepts
// is well-formed UTF-8, nesting stays within the limit, and whatever the writer makes of an accepted value
// (when it has no duplicate keys and only finite numbers) reads back as the same value.
#include "fuzz_check.hpp"

#include <base/json.hpp>

#include <cmath>
#include <set>
#include <string>

namespace {

using base::json::Kind;
using base::json::Value;

// The writer's form of the value, or false where the writer cannot say the same thing.
bool to_writer(const Value& v, base::json::Writer& out, int depth) {
    // Only arrays and objects count against the limit. The entry point starts at depth 1, so the
    // deepest container allowed is at depth MAX_DEPTH.
    bool container = v.kind == Kind::array || v.kind == Kind::object;
    fuzz::check(!container || depth <= base::json::MAX_DEPTH, "accepted nesting deeper than the limit");
    switch (v.kind) {
        case Kind::null:
            out = nullptr;
            return true;
        case Kind::boolean:
            out = v.boolean;
            return true;
        case Kind::integer:
            out = v.integer;
            return true;
        case Kind::unsigned_integer:
            out = v.unsigned_integer;
            return true;
        // The writer is still given the value, but a NaN or infinity returns false, so the entry
        // point skips the round trip for the whole document.
        case Kind::floating:
            out = v.floating;
            return std::isfinite(v.floating);
        case Kind::string:
            fuzz::check(fuzz::well_formed_utf8(v.text), "accepted a string that is not UTF-8");
            out = v.text;
            return true;
        // The first item the writer cannot express stops the array at once with false.
        case Kind::array:
            out = base::json::Writer::array();
            for (const Value& item : v.items) {
                base::json::Writer w;
                if (!to_writer(item, w, depth + 1)) {
                    return false;
                }
                out.push_back(std::move(w));
            }
            return true;
        case Kind::object: {
            out = base::json::Writer::object();
            std::set<std::string> keys;
            bool same = true;
            for (const auto& [key, member] : v.members) {
                fuzz::check(fuzz::well_formed_utf8(key), "accepted a key that is not UTF-8");
                // The insert comes before the "&& same", so it runs even after an earlier
                // duplicate. insert() reports false for a repeated key, and that makes the object
                // not comparable.
                same = keys.insert(key).second && same;
                base::json::Writer w;
                // to_writer is called before the "&& same", so every member is still walked, and
                // its depth and UTF-8 checks still run.
                same = to_writer(member, w, depth + 1) && same;
                // A duplicate key overwrites the earlier member here, which is why a duplicate
                // makes the result false.
                out[key] = std::move(w);
            }
            return same;
        }
    }
    return false;
}

// Turns each integer into a sign flag and its 64-bit pattern. Integer -1 and unsigned
// 18446744073709551615 have the same bits but different flags, so they differ; integer 5 and
// unsigned 5 are equal.
bool same_number(const Value& a, const Value& b) {
    auto as_int = [](const Value& v, bool& negative) {
        negative = v.kind == Kind::integer && v.integer < 0;
        return v.kind == Kind::integer ? static_cast<std::uint64_t>(v.integer) : v.unsigned_integer;
    };
    bool na = false, nb = false;
    std::uint64_t ia = as_int(a, na), ib = as_int(b, nb);
    return na == nb && ia == ib;
}

// Either integer kind matches the other, so the reader may store a number under a different
// integer kind than the first parse did. An integer never equals a floating value.
bool same_value(const Value& a, const Value& b) {
    bool a_int = a.kind == Kind::integer || a.kind == Kind::unsigned_integer;
    bool b_int = b.kind == Kind::integer || b.kind == Kind::unsigned_integer;
    if (a_int || b_int) {
        return a_int && b_int && same_number(a, b);
    }
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case Kind::boolean:
            return a.boolean == b.boolean;
        case Kind::floating:
            return a.floating == b.floating;
        case Kind::string:
            return a.text == b.text;
        case Kind::array:
            if (a.items.size() != b.items.size()) {
                return false;
            }
            for (std::size_t i = 0; i < a.items.size(); ++i) {
                if (!same_value(a.items[i], b.items[i])) {
                    return false;
                }
            }
            return true;
        // Members are compared in order by position, so the writer's text must keep the parser's
        // member order.
        case Kind::object:
            if (a.members.size() != b.members.size()) {
                return false;
            }
            for (std::size_t i = 0; i < a.members.size(); ++i) {
                if (a.members[i].first != b.members[i].first ||
                    !same_value(a.members[i].second, b.members[i].second)) {
                    return false;
                }
            }
            return true;
        // Only null is left here, and two nulls are equal.
        default:
            return true;
    }
}

// Record shapes the program reads: the login answer, a chat completion and one of its choices.
void read_records(const Value& v) {
    // A successful record must give exactly its two declared fields, and string_field reads "msg"
    // from the second. A refusal must have a text.
    if (auto f = base::json::record_fields(v, "struct LoginAnswer", {"code", "msg"})) {
        fuzz::check(f->size() == 2, "record with a field count other than declared");
        (void)base::json::string_field(*(*f)[1], "msg");
    } else {
        fuzz::check(!f.error().empty(), "record error without a text");
    }
    // Each choice is followed to its message and the message's content. Failures along this path
    // are ignored.
    if (auto f = base::json::record_fields(v, "struct ChatCompletionResponse", {"choices"})) {
        const Value& choices = *(*f)[0];
        for (const Value& choice : choices.items) {
            if (auto c = base::json::record_fields(choice, "struct Choice", {"message"})) {
                if (auto m = base::json::record_fields(*(*c)[0], "struct Message", {"content"})) {
                    (void)base::json::string_field(*(*m)[0], "content");
                }
            }
        }
    }
}

}  // namespace

// Input the strict reader refuses must come with a non-empty error text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = base::json::parse_strict(fuzz::as_text(data, size));
    if (!parsed) {
        fuzz::check(!parsed.error().empty(), "refusal without a text");
        return 0;
    }
    read_records(*parsed);
    base::json::Writer w;
    // Top-level values start at depth 1.
    if (!to_writer(*parsed, w, 1)) {
        return 0;
    }
    std::string text = base::json::dump(w);
    // The writer's text must parse strictly again and give the same value as the first parse.
    auto again = base::json::parse_strict(text);
    fuzz::check(again.has_value(), "the writer's text does not read back");
    fuzz::check(same_value(*parsed, *again), "the writer's text reads back as another value");
    return 0;
}
