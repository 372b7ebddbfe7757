// The library's exported queries in a process whose allocations can be made
// to fail: once the queries start, the N-th allocation fails, whether it is
// the library's own operator new or a malloc, calloc or realloc of the
// crypto libraries or the C library.
//
//   alloc_fail ROAD N DIR [trace]
//     ROAD   table | fallback | version | table-narrow | fallback-narrow |
//            version-narrow
//     N      the allocation to fail, counted from 1; 0 fails none
//     DIR    holds table.bin (the table the library is given through the
//            platform seam; "table" roads only), kxprofile_r.data and
//            kxver.data; the executable seems to be DIR/host
//     trace  prints the call stack of the failed allocation to stderr
//
// The narrow roads run in C.UTF-8 and make their queries once before the
// counter starts, so that only the queries' own allocations are counted.
// Prints, after the counter has stopped:
//   injected 0|1    whether the N-th allocation was reached and failed
//   hit I           the query that was running then (-1: none)
//   hostdir 0|1     whether it failed while the host directory was found
//   allocations K   allocations counted
//   retained B      bytes allocated under the counter and never freed,
//                   the host directory's own buffer excepted
//   first R TEXT    each query under the counter: result and destination
//   again R TEXT    each query again, with the counter stopped
// TEXT is the destination as UTF-8 ("x" is what it held before), "OVERRUN"
// when anything beyond the terminator or the capacity was written.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer brings an allocator of its own, which this one cannot stand
// in for: the program then only says so.
#include <cstdio>
int main() {
    std::puts("sanitizer build");
    return 77;
}
#else
#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "datafiles/data_files.h"
#include "kxprofile.h"
#include "platform/platform.h"
#include "utf.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

// --- The counting allocator -------------------------------------------------

bool g_armed = false;
long g_count = 0;
long g_fail_at = 0;
bool g_injected = false;
bool g_in_host_path = false;
bool g_host_path_hit = false;
int g_query = -1;
int g_hit_query = -1;
bool g_trace = false;
void* g_trace_frames[64];
int g_trace_depth = 0;

// Blocks allocated while armed and not yet freed, in an open-addressed
// table that itself allocates nothing.
struct Block {
    void* at;
    std::size_t size;
};
constexpr std::size_t kSlots = std::size_t{1} << 20;
Block g_blocks[kSlots];
const auto kTombstone = reinterpret_cast<void*>(std::uintptr_t{1});

std::size_t SlotOf(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull % kSlots;
}

void Remember(void* p) {
    if (p == nullptr || !g_armed) return;
    for (std::size_t i = SlotOf(p);; i = (i + 1) % kSlots) {
        if (g_blocks[i].at == nullptr || g_blocks[i].at == kTombstone) {
            g_blocks[i] = {p, malloc_usable_size(p)};
            return;
        }
    }
}

void Forget(void* p) {
    if (p == nullptr) return;
    for (std::size_t i = SlotOf(p); g_blocks[i].at != nullptr; i = (i + 1) % kSlots) {
        if (g_blocks[i].at == p) {
            g_blocks[i] = {kTombstone, 0};
            return;
        }
    }
}

std::size_t RetainedBytes(const void* except) {
    std::size_t total = 0;
    for (const Block& b : g_blocks) {
        if (b.at != nullptr && b.at != kTombstone && b.at != except) total += b.size;
    }
    return total;
}

// True when this allocation is the one to fail.
bool FailThisOne() {
    if (!g_armed) return false;
    if (++g_count != g_fail_at) return false;
    g_injected = true;
    g_host_path_hit = g_in_host_path;
    g_hit_query = g_query;
    if (g_trace) g_trace_depth = backtrace(g_trace_frames, 64);
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" void* malloc(std::size_t size) {
    if (FailThisOne()) return nullptr;
    void* p = __libc_malloc(size);
    Remember(p);
    return p;
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    if (FailThisOne()) return nullptr;
    void* p = __libc_calloc(count, size);
    Remember(p);
    return p;
}

extern "C" void* realloc(void* block, std::size_t size) {
    if (block != nullptr && size == 0) {
        Forget(block);
        __libc_free(block);
        return nullptr;
    }
    if (FailThisOne()) return nullptr;
    void* p = __libc_realloc(block, size);
    if (p != nullptr) {
        Forget(block);
        Remember(p);
    }
    return p;
}

extern "C" void free(void* block) {
    Forget(block);
    __libc_free(block);
}

extern "C" void* memalign(std::size_t alignment, std::size_t size) {
    if (FailThisOne()) return nullptr;
    void* p = __libc_memalign(alignment, size);
    Remember(p);
    return p;
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}

extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* operator new(std::size_t size) {
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    void* p = memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { free(p); }

namespace {

// --- The library's surroundings -------------------------------------------------

std::vector<unsigned char> g_table;
std::u16string g_host;

kx::platform::Resource TableResource(kx::platform::ModuleHandle, const char16_t*, unsigned,
                                     kx::platform::ResourceBytes& out) {
    out.copy = g_table;
    return kx::platform::Resource::kFound;
}

kx::platform::Resource NoResource(kx::platform::ModuleHandle, const char16_t*, unsigned,
                                  kx::platform::ResourceBytes&) {
    return kx::platform::Resource::kMissing;
}

std::u16string HostPath() {
    struct Flag {
        Flag() { g_in_host_path = true; }
        ~Flag() { g_in_host_path = false; }
    } flag;
    return g_host;
}

// --- The queries ----------------------------------------------------------------

enum class Fn { ProfileW, ProfileA, VersionW, VersionA };

struct Query {
    Fn fn;
    std::string key;  // UTF-8
};

constexpr std::size_t kUnits = 2048;
constexpr std::size_t kSlack = 8;
constexpr char16_t kSentinel = 0xAAAA;

std::u16string FromUtf8(const std::string& s) {
    std::u16string out;
    kxsign::Utf8ToUtf16(s, out);
    return out;
}

std::string ToUtf8(const char16_t* units) { return kxsign::Utf16ToUtf8(units); }

// One query's destination, prepared as "x" and sentinels, and what the
// library left in it. Buffers are static: nothing is allocated around the
// calls under the counter.
struct Call {
    std::u16string key16;
    char16_t wide[kUnits + kSlack];
    char narrow[2 * kUnits + kSlack];
    std::int32_t result = 0;
};

void Prepare(Call& c) {
    for (char16_t& u : c.wide) u = kSentinel;
    for (char& b : c.narrow) b = static_cast<char>(0xAA);
    c.wide[0] = u'x';
    c.wide[1] = 0;
    c.narrow[0] = 'x';
    c.narrow[1] = 0;
}

void Make(const Query& q, Call& c) {
    Prepare(c);
    switch (q.fn) {
        case Fn::ProfileW:
            c.result = KxProfileGetW(c.key16.c_str(), c.wide, static_cast<std::int32_t>(kUnits));
            break;
        case Fn::VersionW:
            c.result = KxVerGetW(c.key16.c_str(), c.wide, static_cast<std::int32_t>(kUnits));
            break;
        case Fn::ProfileA:
            c.result = KxProfileGetA(q.key.c_str(), c.narrow, static_cast<std::int32_t>(2 * kUnits));
            break;
        case Fn::VersionA:
            c.result = KxVerGetA(q.key.c_str(), c.narrow, static_cast<std::int32_t>(2 * kUnits));
            break;
    }
}

template <typename Char>
bool Overrun(const Char* dest, std::size_t size, std::size_t capacity, Char sentinel) {
    std::size_t end = 0;
    while (end < size && dest[end] != 0) ++end;
    if (end >= capacity) return true;
    for (std::size_t i = std::max<std::size_t>(end, 1) + 1; i < size; ++i) {
        if (dest[i] != sentinel) return true;
    }
    return false;
}

std::string Describe(const Query& q, const Call& c) {
    std::string line = std::to_string(c.result);
    const bool narrow = q.fn == Fn::ProfileA || q.fn == Fn::VersionA;
    const bool over = narrow ? Overrun(c.narrow, sizeof c.narrow, 2 * kUnits, static_cast<char>(0xAA))
                             : Overrun(c.wide, kUnits + kSlack, kUnits, kSentinel);
    if (over) return line + " OVERRUN";
    const std::string text = narrow ? std::string(c.narrow) : ToUtf8(c.wide);
    return text.empty() ? line : line + " " + text;
}

struct Road {
    const char* name;
    bool table;
    bool narrow;
    std::vector<Query> queries;
};

std::vector<Road> Roads() {
    return {
        {"table", true, false,
         {{Fn::ProfileW, "first-key-of-the-table"},
          {Fn::ProfileW, "second-key-of-the-table"},
          {Fn::ProfileW, "third-key-of-the-table"},
          {Fn::ProfileW, "ключ-таблицы"},
          {Fn::ProfileW, "long-value-of-the-table"}}},
        {"fallback", false, false, {{Fn::ProfileW, "fallback-key-of-the-file"}}},
        {"version", false, false, {{Fn::VersionW, "ApplicationName"}}},
        {"table-narrow", true, true,
         {{Fn::ProfileA, "first-key-of-the-table"},
          {Fn::ProfileA, "ключ-таблицы"},
          {Fn::ProfileA, "long-value-of-the-table"}}},
        {"fallback-narrow", false, true,
         {{Fn::ProfileA, "fallback-key-of-the-file"},
          {Fn::ProfileA, "ключ-файла"},
          {Fn::ProfileA, "long-value-of-the-file"}}},
        {"version-narrow", false, true,
         {{Fn::VersionA, "ApplicationName"}, {Fn::VersionA, "Приложение"}}},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: alloc_fail ROAD N DIR [trace]\n");
        return 2;
    }
    const std::string road_name = argv[1];
    const long fail_at = std::strtol(argv[2], nullptr, 10);
    const std::string dir = argv[3];
    g_trace = argc > 4 && std::strcmp(argv[4], "trace") == 0;

    const std::vector<Road> roads = Roads();
    const Road* road = nullptr;
    for (const Road& r : roads) {
        if (road_name == r.name) road = &r;
    }
    if (road == nullptr) {
        std::fprintf(stderr, "alloc_fail: no road %s\n", road_name.c_str());
        return 2;
    }
    if (road->table) {
        std::ifstream in(dir + "/table.bin", std::ios::binary);
        g_table.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (g_table.empty()) {
            std::fprintf(stderr, "alloc_fail: no table in %s\n", dir.c_str());
            return 2;
        }
    }
    g_host = FromUtf8(dir + "/host");
    kx::platform::Seam().loadModuleResource = road->table ? TableResource : NoResource;
    kx::platform::Seam().executablePath = HostPath;
    if (road->narrow && std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
        std::fprintf(stderr, "alloc_fail: no C.UTF-8 locale\n");
        return 2;
    }

    std::vector<Call> calls(road->queries.size());
    for (std::size_t i = 0; i < calls.size(); ++i) calls[i].key16 = FromUtf8(road->queries[i].key);
    if (road->narrow) {
        for (std::size_t i = 0; i < calls.size(); ++i) Make(road->queries[i], calls[i]);
    }
    // backtrace() allocates when first called; not under the counter.
    if (g_trace) g_trace_depth = backtrace(g_trace_frames, 64);
    g_trace_depth = 0;

    g_fail_at = fail_at;
    g_armed = true;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        g_query = static_cast<int>(i);
        Make(road->queries[i], calls[i]);
    }
    g_query = -1;
    g_armed = false;

    const std::u16string& host_dir = kx::GetHostDirectory();
    const std::size_t retained = RetainedBytes(host_dir.data());

    std::vector<std::string> first;
    for (std::size_t i = 0; i < calls.size(); ++i) first.push_back(Describe(road->queries[i], calls[i]));
    std::vector<std::string> again;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        Make(road->queries[i], calls[i]);
        again.push_back(Describe(road->queries[i], calls[i]));
    }

    std::printf("injected %d\nhit %d\nhostdir %d\nallocations %ld\nretained %zu\n",
                g_injected ? 1 : 0, g_hit_query, g_host_path_hit ? 1 : 0, g_count, retained);
    for (const std::string& line : first) std::printf("first %s\n", line.c_str());
    for (const std::string& line : again) std::printf("again %s\n", line.c_str());
    std::fflush(stdout);
    if (g_trace && g_trace_depth > 0) backtrace_symbols_fd(g_trace_frames, g_trace_depth, 2);
    return 0;
}
#endif
