#include <vrk_service/frame.hpp>
#include <vrk_service/scrape.hpp>
#include <vrk_service/ticket.hpp>

#include <base/cpu_pool.hpp>
#include <base/json.hpp>
#include <net/client.hpp>
#include <net/url.hpp>

#include <asio/this_coro.hpp>

#include <cstdio>

// GCC 12 misreads asio's recycling allocator for coroutine frames (aligned_alloc paired with its own
// delete) once the step coroutines are inlined here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vrk_service {

namespace {

constexpr std::string_view CREATION_ACCEPTED = "提交成功";

using Step = std::expected<std::string, TicketError>;

std::unexpected<TicketError> end_with(std::string text) {
    return std::unexpected(TicketError(EarlyEnd{std::move(text)}));
}

std::unexpected<TicketError> fail_with(net::HttpError e) {
    return std::unexpected(TicketError(std::move(e)));
}

// One line and its line end in one write, so lines of calls running side by side do not interleave. A
// process without standard output loses the line and goes on. Control characters from the platform's
// pages or the arguments show escaped (\n, \r, \t, \xHH, \u00HH for C1), so a value can neither end its
// line nor steer a terminal.
void progress(std::string_view line) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(line.size() + 1);
    for (size_t i = 0; i < line.size(); ++i) {
        auto c = static_cast<unsigned char>(line[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += {'\\', 'x', HEX[c >> 4], HEX[c & 0xf]};
        } else if (c == 0xc2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(line[i + 1]) <= 0x9f) {
            auto c1 = static_cast<unsigned char>(line[++i]);
            out += {'\\', 'u', '0', '0', HEX[c1 >> 4], HEX[c1 & 0xf]};
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

net::FormPairs creation_form(std::string question, const std::optional<std::string>& wx,
                             const std::optional<std::string>& mobile) {
    net::FormPairs form;
    form.emplace_back("type", "99");
    form.emplace_back("describe", std::move(question));
    form.emplace_back("input_file[]", "");
    form.emplace_back("visit_way", "1");
    if (wx) {
        form.emplace_back("contact_way", "wx");
        form.emplace_back("contact", *wx);
    } else if (mobile) {
        form.emplace_back("contact_way", "mobile");
        form.emplace_back("contact", *mobile);
    }
    return form;
}

// Whether the creation answer is an ApiResponse { msg } whose msg is exactly the acceptance.
bool creation_accepted(std::string_view answer) {
    auto msg = base::json::read_text_record(answer, "struct ApiResponse", "msg");
    return msg && *msg == CREATION_ACCEPTED;
}

// The texts of one search: its progress line's start, its early ends for nothing found and for a failed
// search (followed by the error's text).
struct Search {
    std::string_view line;
    std::string_view missing;
    std::string_view failed;
};

constexpr Search EDIT_LINK{"平台id", "没有找到编辑链接", "查找编辑链接时出错: "};
constexpr Search CONFIG_LINK{"vrk配置链接", "没有找到VRK配置链接", "查找VRK配置链接时出错: "};
constexpr Search FORM_TOKEN{"token=", "没有找到token", "查找token时出错: "};

// The value a finder found, its progress line written; nothing found and a failed search are early ends.
Step found(FindResult r, const Search& search) {
    if (!r) {
        return end_with(std::string(search.failed) + service_error_text(r.error()));
    }
    if (!*r) {
        return end_with(std::string(search.missing));
    }
    progress(std::string(search.line) + **r);
    return std::move(**r);
}

// A GET up to the answer's head; the body is not awaited.
base::Task<std::expected<net::Response, net::HttpError>> get_head(net::Client& client, std::string url) {
    net::Request request = net::get_request(std::move(url));
    co_return co_await net::send_head(client, std::move(request));
}

// A GET whose answer is read as text, whatever its status.
base::Task<std::expected<std::string, net::HttpError>> read_page(net::Client& client, std::string url) {
    auto answer = co_await get_head(client, std::move(url));
    if (!answer) {
        co_return std::unexpected(answer.error());
    }
    co_await net::read_body(*answer);
    co_return read_answer_text(*answer);
}

// The finder's search of `page`, on the CPU pool: a large page must not hold up the I/O workers.
base::Task<FindResult> scan(const std::string& page, FindResult (*finder)(std::string_view)) {
    auto job = [&page, finder] { return finder(page); };
    co_return co_await base::on_cpu_pool(std::move(job));
}

// The page behind the link that `search` finds on `page`. The link is followed exactly as the page gives
// it; one that is no absolute address is refused by the client before anything goes out.
base::Task<Step> follow(net::Client& client, const std::string& page, FindResult (*finder)(std::string_view),
                        const Search& search) {
    FindResult result = co_await scan(page, finder);
    auto link = found(std::move(result), search);
    if (!link) {
        co_return std::unexpected(link.error());
    }
    auto next = co_await read_page(client, std::move(*link));
    if (!next) {
        co_return fail_with(next.error());
    }
    co_return std::move(*next);
}

// The accepted form: the address of the form page, which the call opens once more, and that page's first
// answer, held unread until the call ends.
struct SubmittedForm {
    std::string form_url;
    net::Response form_page;
};

// The cinema's pages up to the creation post, until the platform has accepted the form.
base::Task<std::expected<SubmittedForm, TicketError>> submit_work_order(
    net::Client& client, const std::string& host, std::string n2n, std::string question,
    const std::optional<std::string>& wx, const std::optional<std::string>& mobile) {
    // The code and the token go into the query as they are; the URL Standard's parser decides what of them
    // is percent-encoded, trimmed or removed.
    auto admin_url = net::address_on_host(host, "http", "/admin/evrk/n2nip?n2nip=&cinemacode=" + n2n);
    if (!admin_url) {
        co_return fail_with(admin_url.error());
    }
    auto admin_page = co_await read_page(client, std::move(*admin_url));
    if (!admin_page) {
        co_return fail_with(admin_page.error());
    }
    progress("源码获取完成");

    auto edit_page = co_await follow(client, *admin_page, find_edit_link, EDIT_LINK);
    if (!edit_page) {
        co_return std::unexpected(edit_page.error());
    }
    auto config_page = co_await follow(client, *edit_page, find_config_link, CONFIG_LINK);
    if (!config_page) {
        co_return std::unexpected(config_page.error());
    }
    FindResult token_result = co_await scan(*config_page, find_form_token);
    auto token = found(std::move(token_result), FORM_TOKEN);
    if (!token) {
        co_return std::unexpected(token.error());
    }
    // The form page binds the call's cinema session; its answers are held for the call, never read.
    auto form_url = net::address_on_host(host, "https", "/cinema/workorder?token=" + *token);
    if (!form_url) {
        co_return fail_with(form_url.error());
    }
    std::string first_form_url = *form_url;
    auto form_page = co_await get_head(client, std::move(first_form_url));
    if (!form_page) {
        co_return fail_with(form_page.error());
    }

    net::FormPairs form = creation_form(std::move(question), wx, mobile);
    auto creation_url = net::address_on_host(host, "https", "/cinema/workorder/ajax_create");
    if (!creation_url) {
        co_return fail_with(creation_url.error());
    }
    net::Request creation = net::form_request(std::move(*creation_url), form);
    auto created = co_await net::send(client, std::move(creation));
    if (!created) {
        co_return fail_with(created.error());
    }
    auto verdict = read_answer_text(*created);
    if (!verdict) {
        co_return fail_with(verdict.error());
    }
    if (!creation_accepted(*verdict)) {
        co_return end_with(std::move(*verdict));
    }
    SubmittedForm submitted{std::move(*form_url), std::move(*form_page)};
    co_return std::move(submitted);
}

// Once the work order exists on the platform: the form page once more, the cinema's work-order list, and
// the newest work order's id on it as the AI service reads it.
base::Task<Step> read_new_work_order_id(net::Client& client, const std::string& host, std::string form_url,
                                        openai::Endpoint ai) {
    auto form_page_again = co_await get_head(client, std::move(form_url));
    if (!form_page_again) {
        co_return fail_with(form_page_again.error());
    }
    auto list_url = net::address_on_host(host, "https", "/cinema/workorder");
    if (!list_url) {
        co_return fail_with(list_url.error());
    }
    auto list_page = co_await read_page(client, std::move(*list_url));
    if (!list_page) {
        co_return fail_with(list_page.error());
    }

    std::string prompt(NEWEST_WORKORDER_PROMPT);
    auto id = co_await openai::chat_completion(std::move(ai), std::move(prompt), std::move(*list_page));
    if (!id) {
        co_return fail_with(id.error());
    }
    if (!*id) {
        co_return end_with(std::string(openai::NO_RESPONSE));
    }
    co_return std::move(**id);
}

}  // namespace

std::string ticket_error_text(const TicketError& e) {
    if (const auto* http = std::get_if<net::HttpError>(&e)) {
        return http->text();
    }
    return std::get<EarlyEnd>(e).text;
}

base::Task<std::expected<std::string, TicketError>> create_ticket(TicketSettings settings, std::string cookie,
                                                                  std::string n2n, std::string question,
                                                                  std::optional<std::string> wx,
                                                                  std::optional<std::string> mobile) {
    const std::string& host = settings.platform_host;
    if (wx) {
        progress("n2n=" + n2n + ",问题=" + question + ", 微信=" + *wx);
    } else if (mobile) {
        progress("n2n=" + n2n + ",问题=" + question + ", 手机=" + *mobile);
    }

    base::Executor executor = co_await asio::this_coro::executor;
    auto client = build_platform_client(executor, host, cookie, Scheme::http);
    if (!client) {
        co_return fail_with(client.error());
    }
    progress("开始获取平台id");

    auto submitted =
        co_await submit_work_order(*client, host, std::move(n2n), std::move(question), wx, mobile);
    if (!submitted) {
        co_return std::unexpected(submitted.error());
    }
    std::string form_url = submitted->form_url;
    openai::Endpoint ai = std::move(settings.ai);
    co_return co_await read_new_work_order_id(*client, host, std::move(form_url), std::move(ai));
}

}  // namespace vrk_service
