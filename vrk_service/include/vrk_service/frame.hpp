// The frame of every platform operation: the call's own HTTP client, whose cookie store starts with the
// cookies of the login's cookie string, and the reading of answers as text. Nothing is kept between calls.
#pragma once

#include <base/runtime.hpp>
#include <base/white_space.hpp>
#include <net/client.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vrk_service {

enum class Scheme { http, https };

std::string_view scheme_name(Scheme scheme);

// Trimming by the Unicode White_Space property (base/white_space.hpp).
using base::trim_white_space;

// The cookies that a cookie string (the whole Set-Cookie value of the login answer, attributes included)
// yields for the platform host `platform_host` (a host with an optional port): the string split at every
// ";", each piece trimmed, a piece with a name before its first "=" giving a host-only session cookie
// (attribute pieces such as "path=/" included), filed under the host without its port. Pieces without "="
// or with an empty name are dropped without a message; every other name and value is kept as it is. A
// later piece of the same name replaces the earlier one's value.
std::vector<net::SessionCookie> cookies_from_string(std::string_view cookie, std::string_view platform_host);

// The call's client, its store filled from the cookie string for the base address `scheme`://`host`.
// "builder error" when the client cannot be built or the host gives no valid base address.
std::expected<net::Client, net::HttpError> build_platform_client(base::Executor executor,
                                                                 std::string_view platform_host,
                                                                 std::string_view cookie, Scheme scheme);

// The answer's whole body as UTF-8 text, ill-formed sequences replaced by U+FFFD, whatever its status and
// Content-Type; the body error when the body could not be read.
std::expected<std::string, net::HttpError> read_answer_text(const net::Response& answer);

}  // namespace vrk_service
