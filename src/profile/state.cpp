#include "profile/state.h"

namespace kx {
namespace {

// Constructed when the library is loaded and destroyed when it is unloaded.
ProfileStore g_store;
bool g_table_loaded = false;
bool g_setup_failed = false;

}  // namespace

ProfileStore& Store() { return g_store; }

bool TableLoaded() { return g_table_loaded; }

void SetTableLoaded(bool loaded) { g_table_loaded = loaded; }

bool SetupFailed() { return g_setup_failed; }

void SetSetupFailed() { g_setup_failed = true; }

}  // namespace kx
