// The tokenizer of CSS Syntax Level 3 (comments dropped, code points decoded from UTF-8, ill-formed
// sequences replaced by U+FFFD). Values are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace html::css {

enum class TokenType {
    ident,
    function,
    at_keyword,
    hash,
    string,
    bad_string,
    url,
    bad_url,
    delim,
    number,
    percentage,
    dimension,
    whitespace,
    cdo,
    cdc,
    colon,
    semicolon,
    comma,
    open_square,
    close_square,
    open_paren,
    close_paren,
    open_curly,
    close_curly,
    eof,
};

struct Token {
    TokenType type = TokenType::eof;
    std::string value;           // ident, function name, at-keyword, hash, string, url; a dimension's unit
    char32_t delim = 0;          // the code point of a delim
    double number = 0;           // number, percentage, dimension
    bool integer = false;        // the number was written without a fraction or exponent
    bool signed_number = false;  // the number was written with a leading + or -
    bool hash_id = false;        // the hash is a valid identifier ("id" type)
};

// Always ends with one eof token.
std::vector<Token> tokenize(std::string_view text);

// How a token reads in an error description: "'>'", "'foo('", "end of input", ...
std::string describe(const Token& t);

}  // namespace html::css
