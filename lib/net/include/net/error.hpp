// The HTTP client's error value: which stage failed and, where it has one, the address concerned.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

enum class Stage {
    builder,   // the client or a request from its address cannot be built
    request,   // a request cannot be sent, or its answer's head does not arrive
    redirect,  // a redirect cannot be followed, or an eleventh one in a row comes
    body,      // an answer's body cannot be read
    decode,    // an answer's body is not what the caller expected
    status,    // an error status, where a caller checks it
};

struct HttpError {
    Stage stage = Stage::builder;
    std::optional<std::string> url;  // never carries a user name or password
    int status = 0;                  // Stage::status only
    std::string reason;              // Stage::status only: the reason phrase shown

    // "error sending request for url (http://host/path)", "HTTP status client error (401 Unauthorized) ..."
    std::string text() const;
};

// An error of the stage; the address, when given, loses its user name and password.
HttpError make_error(Stage stage, std::optional<std::string_view> url = std::nullopt);

// The address as error texts show it: normalised, without user name and password. A text that does not
// parse as an address is shown as it is, cut at its first "@" after the scheme.
std::string displayable_url(std::string_view url);

}  // namespace net
