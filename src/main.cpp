#include <app/run.hpp>
#include <db/client.hpp>

int main() {
    // Before any thread starts: PG* variables of whoever started the process must not change the sessions.
    db::forget_session_environment();
    return app::app_main();
}
