#include <app/run.hpp>

int main() {
    return app::app_main();
}
