// The signed tables the set-up and query benchmarks load, made with the
// signer's code at bench time and cached in the build folder.
#ifndef KXPROFILE_BENCH_TABLE_SHAPES_H
#define KXPROFILE_BENCH_TABLE_SHAPES_H

#include <cstddef>
#include <string>
#include <vector>

namespace kxbench {

enum class Shape {
    kPlain,  // "k00042=v,SIG": six-unit keys, one one-unit value
    kMixed,  // keys of 8 to 14 units; values of 10 to 60 units, a third of
             // them with Latin-1, the euro sign or CJK
};

const char* ShapeName(Shape shape);

// The key of line i of a table of that shape.
std::u16string ShapedKey(Shape shape, std::size_t i);

// A signed table of `lines` lines of that shape with CRLF ends, every key
// distinct; read from the cache when an earlier run made it.
const std::vector<unsigned char>& ShapedTable(Shape shape, std::size_t lines);

// Where the cached table of that shape and size lies.
std::string ShapedTablePath(Shape shape, std::size_t lines);

}  // namespace kxbench

#endif
