#include "ansi/ansi_query.h"

#include <iterator>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "common/copy_out.h"
#include "platform/platform.h"

namespace kx {

namespace {

// Asks the wide form, into a buffer of 1024 units on the stack and, for a
// longer text, one of its size: the text is the first result / 2 units of
// `buffer`, or fewer when it holds a U+0000, where the wide form ended its
// copy (the conversions stop there).
std::int32_t AskWide(WideQuery wide, const char16_t* arg, char16_t (&first)[1024],
                     std::vector<char16_t>& larger, const char16_t*& text) {
    // A text too long for the first buffer comes back as its size alone;
    // asking again with room for it hands any length through whole. The
    // fallback file may change between the two reads, so ask until it fits.
    first[0] = u'\0';
    char16_t* buffer = first;
    std::size_t size = std::size(first);
    std::int32_t result = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        result = wide(arg, buffer, static_cast<std::int32_t>(size));
        const std::size_t needed = result > 0 ? static_cast<std::size_t>(result) / 2 + 1 : 0;
        if (needed <= size) break;
        larger.assign(needed, u'\0');
        buffer = larger.data();
        size = larger.size();
    }
    text = buffer;
    return result;
}

// What QueryFast gives when it cannot answer; results are never negative.
constexpr std::int32_t kNotHere = -1;

// The common case, a name the table answers: the name converts on the
// stack, the value straight into the caller's buffer. Nothing here has a
// destructor, so the call needs no clean-up on the way out, and each step
// is done once. kNotHere, with `dest` untouched, when a step cannot be done
// here; the general path then answers from the start.
std::int32_t QueryFast(platform::AnsiCodePage page, InPlaceQuery in_place, const char* arg,
                       char* dest, std::int32_t capacity) {
    if (in_place == nullptr || arg == nullptr || dest == nullptr || capacity <= 1) {
        return kNotHere;
    }
    char16_t key[256];
    const std::size_t units = platform::AnsiToWideInto(page, arg, key, std::size(key) - 1);
    if (units == 0) return kNotHere;
    key[units] = u'\0';
    std::u16string_view text;
    std::int32_t result = 0;
    if (!in_place(std::u16string_view(key, units), text, result)) return kNotHere;
    if (result <= 0 || text.empty() || text[0] == u'\0') return result;
    const std::size_t bytes = platform::WideToAnsiInto(page, text.data(), text.size(), dest,
                                                       static_cast<std::size_t>(capacity) - 1);
    if (bytes == 0) return kNotHere;
    dest[bytes] = '\0';
    return result;
}

std::int32_t QueryGeneral(platform::AnsiCodePage page, WideQuery wide, InPlaceQuery in_place,
                          const char* arg, char* dest, std::int32_t capacity) {
    char16_t arg_local[256];
    std::u16string arg_heap;
    const char16_t* wide_arg = ToWide(page, arg, arg_local, std::size(arg_local), arg_heap);
    // A name that was given but cannot be converted is not a missing one.
    if (wide_arg == nullptr && arg != nullptr && arg[0] != '\0') return 0;

    // The text the wide form would copy out, converted from where it is
    // kept when the query can say (the table's values): the same text and
    // result without a copy of it.
    std::u16string_view text;
    std::int32_t result = 0;
    char16_t first[1024];
    std::vector<char16_t> larger;
    if (in_place == nullptr || wide_arg == nullptr ||
        !in_place(std::u16string_view(wide_arg), text, result)) {
        const char16_t* buffer = nullptr;
        result = AskWide(wide, wide_arg, first, larger, buffer);
        text = std::u16string_view(buffer, result > 0 ? static_cast<std::size_t>(result) / 2 : 0);
    }
    if (result <= 0 || text.empty() || text[0] == u'\0') return result;

    // Straight into the caller's buffer when the conversion can tell it
    // fits there with the terminator: no copy of the converted text.
    if (dest != nullptr && capacity > 1) {
        const std::size_t bytes = platform::WideToAnsiInto(
            page, text.data(), text.size(), dest, static_cast<std::size_t>(capacity) - 1);
        if (bytes > 0) {
            dest[bytes] = '\0';
            return result;
        }
    }

    // A text that cannot be converted is not handed out: 0, and the
    // destination stays as it was.
    char local[2048];
    std::string heap;
    const std::string_view narrow = ToAnsi(page, text, local, sizeof local, heap);
    if (narrow.empty()) return 0;
    if (!CopyOut(narrow, dest, capacity)) ClearDestination(dest, capacity);
    return result;
}

}  // namespace

std::int32_t QueryNarrow(WideQuery wide, InPlaceQuery in_place, const char* arg, char* dest,
                         std::int32_t capacity) {
    // Found once for both conversions of this call.
    const platform::AnsiCodePage page = platform::CurrentAnsiCodePage();
    const std::int32_t result = QueryFast(page, in_place, arg, dest, capacity);
    if (result != kNotHere) return result;
    return QueryGeneral(page, wide, in_place, arg, dest, capacity);
}

}  // namespace kx
