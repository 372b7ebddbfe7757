#include "profile/state.h"

#include <atomic>

namespace kx {
namespace {

// Constructed when the library is loaded and destroyed when it is unloaded.
ProfileStore g_store;
bool g_table_loaded = false;
bool g_setup_failed = false;
// Released after everything the set-up wrote, acquired by every query.
std::atomic<bool> g_setup_done{false};

}  // namespace

ProfileStore& Store() { return g_store; }

bool TableLoaded() { return g_table_loaded; }

void SetTableLoaded(bool loaded) { g_table_loaded = loaded; }

bool SetupFailed() { return g_setup_failed; }

void SetSetupFailed() { g_setup_failed = true; }

bool SetupDone() { return g_setup_done.load(std::memory_order_acquire); }

void MarkSetupDone() { g_setup_done.store(true, std::memory_order_release); }

}  // namespace kx
