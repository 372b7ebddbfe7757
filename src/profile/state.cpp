#include "profile/state.h"

namespace kx {
namespace {

platform::ModuleHandle g_module = nullptr;
// Constructed when the library is loaded and destroyed when it is unloaded.
ProfileStore g_store;
bool g_table_loaded = false;
bool g_setup_failed = false;

}  // namespace

void RecordModuleHandle(platform::ModuleHandle module) { g_module = module; }

platform::ModuleHandle ModuleHandleOfLibrary() { return g_module; }

ProfileStore& Store() { return g_store; }

bool TableLoaded() { return g_table_loaded; }

void SetTableLoaded(bool loaded) { g_table_loaded = loaded; }

bool SetupFailed() { return g_setup_failed; }

void SetSetupFailed() { g_setup_failed = true; }

}  // namespace kx
