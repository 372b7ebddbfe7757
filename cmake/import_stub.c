/* The functions a stub DLL exports so that lld-link writes kxprofile.lib
 * from a .def: only their names and calling convention matter. */
#include <stdint.h>

#if defined(__i386__)
#define KX_STUB_CC __stdcall
#else
#define KX_STUB_CC
#endif

int32_t KX_STUB_CC KxProfileGetA(const char* k, char* v, int32_t c);
int32_t KX_STUB_CC KxProfileGetW(const uint16_t* k, uint16_t* v, int32_t c);
int32_t KX_STUB_CC KxVerGetA(const char* k, char* v, int32_t c);
int32_t KX_STUB_CC KxVerGetW(const uint16_t* k, uint16_t* v, int32_t c);

int32_t KX_STUB_CC KxProfileGetA(const char* k, char* v, int32_t c) { (void)k; (void)v; return c; }
int32_t KX_STUB_CC KxProfileGetW(const uint16_t* k, uint16_t* v, int32_t c) { (void)k; (void)v; return c; }
int32_t KX_STUB_CC KxVerGetA(const char* k, char* v, int32_t c) { (void)k; (void)v; return c; }
int32_t KX_STUB_CC KxVerGetW(const uint16_t* k, uint16_t* v, int32_t c) { (void)k; (void)v; return c; }
