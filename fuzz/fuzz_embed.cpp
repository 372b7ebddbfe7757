// Embedding a table into ELF and PE files, as `kxsign embed` does: whatever
// the input, embedding either refuses it with a reason or gives a file from
// which the library's own reader (ELF) or the resource walk (PE) reads back
// exactly the table, no larger than a few times the input. A second table is
// then embedded into that output, which must read back the same way.
//
// The input is the library file; its last byte, when there is one, picks the
// first table's length, so that the tree and file layouts vary.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "elf_embed.h"
#include "fuzz_support.h"
#include "pe_embed.h"
#include "platform/elf_resource.h"
#include "platform/elf_sections.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::string kSection = kx::platform::ElfResourceSectionName(u"KXDATA", 2012);

bool ReadBackElf(const Bytes& image, Bytes& out) {
    const int fd = memfd_create("fuzz_embed", MFD_CLOEXEC);
    KXFUZZ_CHECK(fd >= 0);
    std::size_t done = 0;
    while (done < image.size()) {
        const ssize_t n = write(fd, image.data() + done, image.size() - done);
        KXFUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
    const bool ok = kx::platform::ReadElfSection(fd, kSection, out);
    close(fd);
    return ok;
}

// Embeds `table` into `in`; when that succeeds, checks the output and returns it.
bool EmbedAndCheck(const Bytes& in, const Bytes& table, Bytes& out) {
    std::string error;
    const bool pe = kxsign::LooksLikePe(in);
    const bool ok = pe ? kxsign::EmbedPeResource(in, u"KXDATA", 2012, table, out, error)
                       : kxsign::EmbedElfSection(in, kSection, table, out, error);
    if (!ok) {
        KXFUZZ_CHECK(!error.empty());
        KXFUZZ_CHECK(error.find('\n') == std::string::npos);
        KXFUZZ_CHECK(out.empty());
        return false;
    }
    KXFUZZ_CHECK(out.size() <= 4 * in.size() + table.size() + 65536);
    Bytes got;
    if (pe) {
        KXFUZZ_CHECK(kxsign::ReadPeResource(out, u"KXDATA", 2012, got, error));
    } else {
        KXFUZZ_CHECK(ReadBackElf(out, got));
    }
    KXFUZZ_CHECK(got == table);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes in(data, data + size);
    Bytes first(size > 0 ? 1 + data[size - 1] : 40);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<unsigned char>('a' + i % 26);
    Bytes out;
    if (!EmbedAndCheck(in, first, out)) return 0;
    const Bytes second(300, 'z');
    Bytes again;
    EmbedAndCheck(out, second, again);
    return 0;
}
