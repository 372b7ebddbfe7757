/* A shared object for the ELF embedding tests: one function to call after
 * a section was added to it. */
int kx_probe(void) { return 42; }
