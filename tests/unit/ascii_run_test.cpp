// The ASCII copy every narrow conversion starts with, in each of its forms
// (eight units a step in words, in SSE2 registers where the processor has
// them, and the whole run), and the conversion into a caller's buffer that
// copies the run and hands the rest to the system's converter: wherever a
// unit that ends the run stands among the steps, and whatever room there is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ascii_run.h"
#include "platform/platform.h"

namespace {

// Units a step's test could take for ASCII other than U+0000: just past it,
// with an ASCII low byte, with the sign bit set (which saturating packs
// treat apart), a surrogate; U+0000 and the two ends of ASCII.
const char16_t kUnits[] = {0x0000, 0x0001, 0x007F, 0x0080, 0x00E9, 0x00FF, 0x0100, 0x0141,
                           0x20AC, 0x7F41, 0x8041, 0xD800, 0xFF21, 0xFF7F, 0xFFFF};

constexpr char kUntouched = '\x5A';

std::string Hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

using CopyFn = std::size_t (*)(const char16_t*, std::size_t, char*);

struct Form {
    const char* name;
    CopyFn copy;
    bool whole_steps;  // copies whole steps of eight units only
};

std::vector<Form> Forms() {
    std::vector<Form> forms = {{"words", kx::platform::detail::CopyAsciiWords, true},
                               {"run", kx::platform::CopyAsciiRun, false}};
#if defined(KX_ASCII_RUN_HAS_BLOCKS)
    if (kx::platform::detail::kHasBlocks) {
        forms.push_back({"blocks", kx::platform::detail::CopyAsciiBlocks, true});
    }
#endif
    return forms;
}

// Each form copies exactly the ASCII before the first unit that is not
// (the units of 1 to 0x7F are), into a buffer of exactly `length` bytes,
// and writes nothing past what it copied; the text may start at any unit.
TEST(AsciiRunTest, EveryFormStopsAtTheFirstUnitThatIsNotAsciiAndWritesNoFurther) {
    const std::u16string ascii = u"abcdefghijklmnopqrstuvwxyz0123456789";
    for (const Form& form : Forms()) {
        SCOPED_TRACE(form.name);
        for (const char16_t unit : kUnits) {
            SCOPED_TRACE(Hex4(unit));
            const bool stops = unit == 0 || unit >= 0x80;
            for (std::size_t at = 0; at < 26; ++at) {
                for (std::size_t shift = 0; shift < 2; ++shift) {
                    SCOPED_TRACE("unit at " + std::to_string(at) + ", text at unit " +
                                 std::to_string(shift));
                    // Shifted by a unit in its buffer, so that loads meet
                    // every alignment.
                    std::u16string buffer = u"#" + ascii;
                    buffer[shift + at] = unit;
                    const char16_t* text = buffer.data() + shift;
                    for (const std::size_t length : {at, at + 1, at + 9, std::size_t{30}}) {
                        SCOPED_TRACE("length " + std::to_string(length));
                        std::string out(length + 16, kUntouched);
                        const std::size_t copied = form.copy(text, length, out.data());
                        std::size_t run = 0;
                        while (run < length && text[run] != 0 && text[run] < 0x80) ++run;
                        if (stops && at < length) {
                            ASSERT_EQ(run, at);
                        }
                        const std::size_t expected = form.whole_steps ? run / 8 * 8 : run;
                        ASSERT_EQ(copied, expected);
                        for (std::size_t i = 0; i < copied; ++i) {
                            ASSERT_EQ(out[i], static_cast<char>(text[i])) << "byte " << i;
                        }
                        EXPECT_EQ(out.find_first_not_of(kUntouched, copied), std::string::npos);
                    }
                }
            }
        }
    }
}

// Into a buffer, a text converts to what the whole conversion gives, up to
// its first U+0000, or to nothing when the room cannot be seen to hold it,
// and then the buffer is not written; never to more than the room. In the process's own code
// page (the C locale's ASCII on Linux, the system's code page on Windows).
TEST(AsciiRunTest, ConversionIntoABufferIsWholeOrNothingAtEveryRoom) {
    const kx::platform::AnsiCodePage page = kx::platform::CurrentAnsiCodePage();
    const std::u16string ascii = u"abcdefghijklmnopqrstu";
    for (const char16_t unit : kUnits) {
        SCOPED_TRACE(Hex4(unit));
        for (std::size_t at = 0; at <= ascii.size(); ++at) {
            SCOPED_TRACE("unit at " + std::to_string(at));
            // A second non-ASCII unit after the first: the part the system
            // converts is more than one unit.
            const std::u16string text =
                ascii.substr(0, at) + unit + u"x\u00E9" + ascii.substr(at);
            const std::u16string before_nul = text.substr(0, text.find(u'\0'));
            std::string expected;
            if (!before_nul.empty()) {
                ASSERT_TRUE(kx::platform::WideToAnsi(before_nul.data(), before_nul.size(), expected));
            }
            bool converted = false;
            for (std::size_t room = 0; room <= 4 * text.size(); ++room) {
                std::string out(room + 16, kUntouched);
                const std::size_t bytes =
                    kx::platform::WideToAnsiInto(page, text.data(), text.size(), out.data(), room);
                // Nothing written at all without an answer: callers hand it
                // their caller's buffer.
                ASSERT_EQ(out.find_first_not_of(kUntouched, bytes), std::string::npos)
                    << "room " << room << ", " << bytes << " bytes";
                if (bytes != 0) {
                    ASSERT_EQ(out.substr(0, bytes), expected) << "room " << room;
                    ASSERT_LE(bytes, room);
                    converted = true;
                }
            }
            // With room for four bytes a unit the answer is sure.
            EXPECT_EQ(converted, !expected.empty());
        }
    }
}

}  // namespace
