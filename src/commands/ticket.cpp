#include "app/commands.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"

#include <vrk_service/ticket.hpp>

namespace app::commands {

Result<std::string> create_ticket_command(std::string n2p, std::string massage_q,
                                          std::optional<std::string> wx, std::optional<std::string> mobile) {
    std::optional<std::string> cookie = copy(session_cookie_slot());
    if (!cookie) {
        co_return std::unexpected(NO_COOKIE);
    }
    Settings settings = load_settings();
    vrk_service::TicketSettings ticket_settings;
    ticket_settings.platform_host = std::move(settings.platform_host);
    ticket_settings.ai.url = std::move(settings.ai_endpoint_url);
    ticket_settings.ai.api_key = std::move(settings.ai_api_key);
    ticket_settings.ai.model = std::move(settings.ai_model);
    auto id =
        co_await vrk_service::create_ticket(std::move(ticket_settings), std::move(*cookie), std::move(n2p),
                                            std::move(massage_q), std::move(wx), std::move(mobile));
    if (!id) {
        // The client's or the early end's own text, without a prefix of this command's.
        co_return std::unexpected(vrk_service::ticket_error_text(id.error()));
    }
    co_return std::move(*id);
}

}  // namespace app::commands
