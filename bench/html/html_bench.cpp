// find_edit_link over admin pages of 1 MB and 10 MB, against the same query in Python's html5-parser and
// lxml's cssselect, in one run; then over admin pages whose edit link lies below 200 000 and 2 000 000
// nested div (1 MB and 10 MB), 770 000 nested div with a class (10 MB), 2 000 000 nested div after a select
// holding a style start tag (10 MB) and 500 000 <x><y></x> then 700 000 <p></p> (10 MB), against a flat
// admin page of the same size. Each measurement runs in a
// process of its own, so its peak resident size is its own: throughput in MB/s (median of the runs) and peak
// growth over the loaded page. The ratio row gives how many times faster ours is, and our peak growth as a
// share of the reference's.
//
//   html_bench                    both sizes, both implementations, a table
//   html_bench --measure PAGE N   one measurement: "seconds growth href"
#include <vrk_service/scrape.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.starts_with(prefix)) {
            return std::atol(line.c_str() + prefix.size());
        }
    }
    return 0;
}

int measure(const char* path, int repeats) {
    std::ifstream in(path, std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    long baseline = status_kib("VmRSS");
    std::vector<double> seconds;
    std::string found = "<none>";
    for (int i = 0; i < repeats; ++i) {
        auto start = std::chrono::steady_clock::now();
        vrk_service::FindResult r = vrk_service::find_edit_link(page);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        found = r && *r ? **r : "<none>";
    }
    std::sort(seconds.begin(), seconds.end());
    // The page is parsed in the page parser's child program: the largest child's peak counts too.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    long growth = (std::max(0L, status_kib("VmHWM") - baseline) + children.ru_maxrss) * 1024;
    std::printf("%.6f %ld %s\n", seconds[seconds.size() / 2], growth, found.c_str());
    return 0;
}

// An unfiltered cinema list shaped like the platform's admin page, about `bytes` long. Every row has the
// three action links; only the last row's edit link carries all four classes, so the query walks the whole
// page.
std::string admin_page(std::size_t bytes) {
    std::string rows;
    for (int id = 1; rows.size() < bytes; ++id) {
        std::string n = std::to_string(id);
        bool last = rows.size() + 600 >= bytes;
        rows += "<tr><td>" + n + "</td><td>3501" + n + "</td><td>测试影城（第" + n + "店）</td><td>\n" +
                "<a class=\"btn btn-primary btn-xs m-bot5\" href=\"http://127.0.0.1/admin/evrk/view?id=" + n +
                "\">查看</a>\n<a class=\"btn btn-info btn-xs" + (last ? " m-bot5" : "") +
                "\" href=\"http://127.0.0.1/admin/evrk/edit?id=" + n +
                "\"><i class=\"fa fa-pencil\"></i> 编辑</a>\n<a class=\"btn btn-danger btn-xs m-bot5\" "
                "href=\"http://127.0.0.1/admin/evrk/delete?id=" +
                n + "\">删除</a>\n</td></tr>\n";
    }
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>影院管理</title></head><body>"
           "<section class=\"panel\"><table class=\"table table-striped\"><tbody>\n" +
           rows + "</tbody></table></section></body></html>";
}

// The edit link with its icon after `before`, then `depth` times `open` (tags that are never closed), then
// `after_count` times `after`.
std::string deep_admin_page(std::size_t depth, std::string_view open, std::string_view before = {},
                            std::string_view after = {}, std::size_t after_count = 0) {
    std::string page = "<!DOCTYPE html><html><head><title>影院管理</title></head><body>";
    page.reserve(depth * open.size() + after_count * after.size() + before.size() + 300);
    page += before;
    for (std::size_t i = 0; i < depth; ++i) {
        page += open;
    }
    for (std::size_t i = 0; i < after_count; ++i) {
        page += after;
    }
    page +=
        "<a class=\"btn btn-info btn-xs m-bot5\" href=\"http://127.0.0.1/admin/evrk/edit?id=1\">"
        "<i class=\"fa fa-pencil\"></i> 编辑</a>";
    return page + "</body></html>";
}

struct Figures {
    double seconds = 0;
    double growth = 0;
    std::string href;
    bool ok = false;
};

Figures run(const std::string& command) {
    Figures f;
    std::unique_ptr<FILE, decltype(&pclose)> p(popen(command.c_str(), "r"), &pclose);
    if (!p) {
        return f;
    }
    char line[4096] = {};
    if (std::fgets(line, sizeof line, p.get())) {
        std::istringstream in(line);
        f.ok = static_cast<bool>(in >> f.seconds >> f.growth >> f.href);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--measure") {
        return measure(argv[2], std::atoi(argv[3]));
    }
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        std::fprintf(stderr, "cannot find this executable\n");
        return 1;
    }
    char dir_template[] = "/tmp/html_bench.XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    struct Size {
        const char* name;
        std::size_t bytes;
        int repeats;
    };
    const Size sizes[] = {{"1 MB", 1'000'000, 21}, {"10 MB", 10'000'000, 5}};
    std::printf("%-6s %-24s %10s %14s %14s  %s\n", "page", "implementation", "MB/s", "peak growth", "x page",
                "found");
    int status = 0;
    for (const Size& s : sizes) {
        std::string page = admin_page(s.bytes);
        std::string path = std::string(dir) + "/admin_" + std::to_string(s.bytes) + ".html";
        std::ofstream(path, std::ios::binary) << page;
        std::string repeats = std::to_string(s.repeats);
        const std::pair<const char*, std::string> impls[] = {
            {"find_edit_link (gumbo)", std::string(self) + " --measure " + path + " " + repeats},
            {"html5-parser + lxml",
             std::string("/usr/bin/python3 ") + VRK_HTML_BENCH_REFERENCE + " " + path + " " + repeats},
        };
        Figures figures[2];
        for (int i = 0; i < 2; ++i) {
            figures[i] = run(impls[i].second);
            if (!figures[i].ok) {
                std::printf("%-6s %-24s failed: %s\n", s.name, impls[i].first, impls[i].second.c_str());
                status = 1;
                continue;
            }
            const Figures& f = figures[i];
            std::printf("%-6s %-24s %10.1f %11.1f MB %14.1f  %s\n", s.name, impls[i].first,
                        static_cast<double>(page.size()) / 1e6 / f.seconds, f.growth / 1e6,
                        f.growth / static_cast<double>(page.size()), f.href.c_str());
        }
        if (figures[0].ok && figures[1].ok) {
            std::printf("%-6s %-24s %10.2f %14.2f\n", s.name, "ratio ours / reference",
                        figures[1].seconds / figures[0].seconds, figures[0].growth / figures[1].growth);
        }
        std::remove(path.c_str());
    }
    // Deep pages against flat ones of the same size, both ours: the nesting should cost next to nothing.
    // Elements with attributes are the costly kind beyond the depth bound (they are kept, as siblings).
    // The last two reach the bound by ways of gumbo's own: a select passes over a style start tag and reads
    // on as markup; every unknown end tag closes the nearest unknown element, so each <x><y></x> leaves an
    // x open.
    struct Deep {
        const char* name;
        std::size_t depth;
        const char* open;
        int repeats;
        const char* before = "";
        const char* after = "";
        std::size_t after_count = 0;
    };
    const Deep deeps[] = {{"200k", 200'000, "<div>", 5},
                          {"2M", 2'000'000, "<div>", 3},
                          {"770k", 770'000, "<div class=a>", 3},
                          {"sel2M", 2'000'000, "<div>", 3, "<select><style></select>"},
                          {"xy500k", 500'000, "<x><y></x>", 3, "", "<p></p>", 700'000}};
    std::printf("\n%-6s %-28s %10s %10s %14s  %s\n", "nested", "page", "seconds", "MB", "peak growth",
                "found");
    for (const Deep& d : deeps) {
        std::string deep = deep_admin_page(d.depth, d.open, d.before, d.after, d.after_count);
        std::string flat = admin_page(deep.size());
        const std::pair<const char*, std::string*> pages[] = {{"deep", &deep}, {"flat, same size", &flat}};
        for (const auto& [kind, page] : pages) {
            std::string path = std::string(dir) + "/" + kind[0] + std::to_string(d.depth) + ".html";
            std::ofstream(path, std::ios::binary) << *page;
            Figures f = run(std::string(self) + " --measure " + path + " " + std::to_string(d.repeats));
            std::remove(path.c_str());
            if (!f.ok) {
                std::printf("%-6s %-28s failed\n", d.name, kind);
                status = 1;
                continue;
            }
            std::printf("%-6s %-28s %10.3f %10.1f %11.1f MB  %s\n", d.name, kind, f.seconds,
                        static_cast<double>(page->size()) / 1e6, f.growth / 1e6, f.href.c_str());
        }
    }
    rmdir(dir);
    return status;
}
