// What the benchmarks share: the test key, signed tables and the library's
// state loaded with one of them.
#ifndef KXPROFILE_BENCH_SUPPORT_H
#define KXPROFILE_BENCH_SUPPORT_H

#include <string>
#include <vector>

#include "table_shapes.h"

namespace kxbench {

// The signature of `value` under the test private key, in hex.
const std::string& SignatureOf(const std::u16string& value);

// A table of `lines` entries "k<i>=v,SIG", all signed for the same value so
// that making it costs one signature, while loading it costs one
// verification a line like any other table.
std::vector<unsigned char> MakeTable(std::size_t lines);

// The key of entry i of such a table, e.g. u"k00042".
std::u16string KeyOf(std::size_t i);

// Runs the library's set-up once, with a table of `lines` entries as its
// resource; later calls do nothing.
void LoadLibraryState(std::size_t lines);

// Makes the library's store hold what the table of that shape and size
// gives: the first call runs the set-up with it as the resource, later ones
// refill the store with the loader. Safe from several benchmark threads
// that ask for the same table at once.
void UseStore(Shape shape, std::size_t lines);

// The built-in public key the benchmarks' library code is built with.
const std::vector<unsigned char>& PublicKey();

// A folder made for the process that the fallback benchmarks use as the
// host directory.
const std::string& HostDirectory();

}  // namespace kxbench

#endif
