#include "ansi/ansi_query.h"

#include <iterator>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "common/copy_out.h"

namespace kx {

std::int32_t QueryNarrow(WideQuery wide, const char* arg, char* dest, std::int32_t capacity) {
    const std::u16string wide_arg = ToWide(arg);
    // A name that was given but cannot be converted is not a missing one.
    if (wide_arg.empty() && arg != nullptr && arg[0] != '\0') return 0;
    const char16_t* wide_ptr = wide_arg.empty() ? nullptr : wide_arg.c_str();

    // A text too long for the first buffer comes back as its size alone;
    // asking again with room for it hands any length through whole. The
    // fallback file may change between the two reads, so ask until it fits.
    // The first buffer is on the stack: most texts fit it.
    char16_t first[1024];
    first[0] = u'\0';
    std::vector<char16_t> larger;
    char16_t* buffer = first;
    std::size_t size = std::size(first);
    std::int32_t result = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        result = wide(wide_ptr, buffer, static_cast<std::int32_t>(size));
        const std::size_t needed = result > 0 ? static_cast<std::size_t>(result) / 2 + 1 : 0;
        if (needed <= size) break;
        larger.assign(needed, u'\0');
        buffer = larger.data();
        size = larger.size();
    }
    if (result <= 0 || buffer[0] == u'\0') return result;

    // A text that cannot be converted is not handed out: 0, and the
    // destination stays as it was.
    // The text is result / 2 units, or less when it holds a U+0000, where
    // the wide form ended its copy: ToAnsi stops at the first U+0000, so
    // this spares a pass to measure it.
    char local[2048];
    std::string heap;
    const std::string_view narrow =
        ToAnsi(std::u16string_view(buffer, static_cast<std::size_t>(result) / 2), local,
               sizeof local, heap);
    if (narrow.empty()) return 0;
    if (!CopyOut(narrow, dest, capacity)) ClearDestination(dest, capacity);
    return result;
}

}  // namespace kx
