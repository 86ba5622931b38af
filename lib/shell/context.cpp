/*
 * Parses a version string of the form major.minor.patch, with optional "-pre" and "+build" parts,
 * into a SemVer; every failure gives one shared message that quotes the whole input.
 */
#include "shell/context.hpp"

#include <charconv>

namespace shell {

namespace {

std::expected<std::uint64_t, std::string> number(std::string_view part, std::string_view text) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // Rejects empty parts, values past 64 bits, trailing non-digits and leading zeros: "01" fails
    // while "0" passes.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() ||
        (part.size() > 1 && part[0] == '0')) {
        return std::unexpected("invalid version " + std::string(text));
    }
    return v;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    // The build suffix is cut first, so a dash inside it stays there: "1.2.3-rc.1+b-5" gives build
    // "b-5", then pre "rc.1" and core "1.2.3".
    if (size_t plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        if (v.build.empty())
            return std::unexpected("invalid version " + std::string(text));
    }
    if (size_t dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        if (v.pre.empty())
            return std::unexpected("invalid version " + std::string(text));
    }
    size_t d1 = core.find('.');
    size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos) {
        return std::unexpected("invalid version " + std::string(text));
    }
    auto major = number(core.substr(0, d1), text);
    auto minor = number(core.substr(d1 + 1, d2 - d1 - 1), text);
    auto patch = number(core.substr(d2 + 1), text);
    if (!major || !minor || !patch)
        return std::unexpected("invalid version " + std::string(text));
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

}  // namespace shell
