#include "table_shapes.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "bench_support.h"
#include "utf.h"

namespace kxbench {
namespace {

// Mixed tables cycle through this many distinct values: each line still
// costs a verification of its own, while making a table costs this many
// signatures rather than one a line.
constexpr std::size_t kDistinctValues = 1500;
// Part of the cached files' names: change it when the shapes change.
constexpr const char* kTableVersion = ".v1.table";

std::u16string MixedValue(std::size_t n) {
    static const std::u16string kNonAscii[] = {u"\u00E9t\u00E9", u"\u00DF\u00FC\u00F1",
                                               u"\u20AC", u"\u65E5\u672C\u8A9E",
                                               u"\u4E2D\u6587"};
    const std::size_t length = 10 + (n * 7919) % 51;
    std::u16string value = u"v" + std::u16string(u"0123456789").substr(n % 10, 1);
    std::size_t filler = n;
    while (value.size() < length) {
        if (n % 3 == 0 && value.size() % 9 == 4) {
            value += kNonAscii[(n / 3 + value.size()) % 5];
        } else {
            value += static_cast<char16_t>(u'a' + filler % 26);
            filler = filler * 31 + 7;
        }
    }
    value.resize(length);
    // Never end in whitespace or hold "=" or ",": the letters and the
    // non-ASCII pieces above cannot.
    return value;
}

std::vector<unsigned char> MakeShaped(Shape shape, std::size_t lines) {
    if (shape == Shape::kPlain) return MakeTable(lines);
    std::vector<unsigned char> table;
    for (std::size_t i = 0; i < lines; ++i) {
        const std::u16string value = MixedValue(i % kDistinctValues);
        const std::string& sig = SignatureOf(value);
        kxsign::AppendUtf16le(
            ShapedKey(shape, i) + u"=" + value + u"," + std::u16string(sig.begin(), sig.end()) +
                u"\r\n",
            table);
    }
    return table;
}

}  // namespace

const char* ShapeName(Shape shape) { return shape == Shape::kPlain ? "plain" : "mixed"; }

std::u16string ShapedKey(Shape shape, std::size_t i) {
    if (shape == Shape::kPlain) return KeyOf(i);
    const std::string key = "opt." + std::string(i % 2 ? "ui." : "") + std::to_string(i * 37 + 1000);
    return std::u16string(key.begin(), key.end());
}

std::string ShapedTablePath(Shape shape, std::size_t lines) {
    return (std::filesystem::path(KX_BENCH_CACHE_DIR) /
            (std::string(ShapeName(shape)) + "-" + std::to_string(lines) + kTableVersion))
        .string();
}

const std::vector<unsigned char>& ShapedTable(Shape shape, std::size_t lines) {
    static std::map<std::pair<Shape, std::size_t>, std::vector<unsigned char>> tables;
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    auto& table = tables[{shape, lines}];
    if (!table.empty()) return table;
    const std::string path = ShapedTablePath(shape, lines);
    std::ifstream in(path, std::ios::binary);
    table.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!table.empty()) return table;
    table = MakeShaped(shape, lines);
    std::filesystem::create_directories(KX_BENCH_CACHE_DIR);
    // Written under another name first: a cut-short run leaves no half table.
    const std::string partial = path + ".partial";
    std::ofstream(partial, std::ios::binary)
        .write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
    std::filesystem::rename(partial, path);
    return table;
}

}  // namespace kxbench
