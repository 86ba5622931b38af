#include "config/context.hpp"

#include <array>

namespace config {

namespace {

// A blue rounded square with a white sheet, drawn at compile time so the pixels live in the program.
constexpr std::array<unsigned char, 16 * 16 * 4> draw_icon() {
    std::array<unsigned char, 16 * 16 * 4> px{};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            unsigned char* p = &px[static_cast<size_t>((y * 16 + x) * 4)];
            bool corner = (x == 0 || x == 15) && (y == 0 || y == 15);
            if (corner)
                continue;  // transparent
            bool sheet = x >= 4 && x <= 11 && y >= 3 && y <= 12;
            bool line = sheet && x >= 6 && x <= 9 && (y == 5 || y == 7 || y == 9);
            unsigned char blue[4] = {47, static_cast<unsigned char>(111 - y), 214, 255};
            unsigned char white[4] = {255, 255, 255, 255};
            const unsigned char* c = sheet && !line ? white : blue;
            for (int i = 0; i < 4; ++i)
                p[i] = c[i];
        }
    }
    return px;
}

constexpr auto ICON_RGBA = draw_icon();

}  // namespace

shell::Icon default_window_icon() {
    return shell::Icon{ICON_RGBA, 16, 16};
}

}  // namespace config
