#include "datafiles/data_files.h"

#include <new>

#include "platform/platform.h"

namespace kx {
namespace {

// Written once under the guard, read-only afterwards.
std::u16string g_host_directory;

void ComputeHostDirectory() {
    try {
        std::u16string path = platform::Seam().executablePath();
        // A path without a directory is no host directory: a bare name would
        // be looked for in the current directory.
        const std::size_t last = path.rfind(platform::PathSeparator());
        path.resize(last != std::u16string::npos ? last + 1 : 0);
        g_host_directory = std::move(path);
    } catch (const std::bad_alloc&) {
        g_host_directory.clear();
    }
}

}  // namespace

const std::u16string& GetHostDirectory() {
    platform::RunOnce(platform::Once::HostDirectory, ComputeHostDirectory);
    return g_host_directory;
}

std::u16string BuildDataFilePath(const char16_t* name) {
    std::u16string path = GetHostDirectory();
    // A bare file name would be looked for in the current directory.
    if (path.empty()) return path;
    if (path.back() != platform::PathSeparator()) {
        path += platform::PathSeparator();
    }
    return path + name;
}

}  // namespace kx
