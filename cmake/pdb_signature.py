#!/usr/bin/env python3
"""Sets the Signature field of a PDB's info stream to 0.

GNU ld writes the time of the link there, so that two links of the same
objects in the same folder give different PDBs. Debuggers match a PDB to
its DLL by the GUID and age (the DLL's CodeView entry), not by this field,
which the DLL's header, linked without a time stamp, matches at 0.
    pdb_signature.py FILE.pdb
"""
import struct
import sys

MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"


def main(path):
    with open(path, "r+b") as pdb:
        head = pdb.read(56)
        if len(head) < 56 or not head.startswith(MAGIC):
            sys.exit(f"pdb_signature: {path} is not an MSF 7.00 PDB")
        block_size, _, blocks, directory_bytes, _, map_block = struct.unpack_from("<6I", head, 32)
        directory_blocks = -(-directory_bytes // block_size)
        pdb.seek(map_block * block_size)
        directory_at = struct.unpack(f"<{directory_blocks}I", pdb.read(4 * directory_blocks))
        directory = b"".join(_read(pdb, b * block_size, block_size) for b in directory_at)
        streams = struct.unpack_from("<I", directory)[0]
        sizes = struct.unpack_from(f"<{streams}I", directory, 4)
        if streams < 2 or sizes[1] < 28 or sizes[1] == 0xFFFFFFFF:
            sys.exit(f"pdb_signature: {path} has no PDB info stream")
        # The blocks of stream 0 come first, then stream 1's.
        first = 4 + 4 * streams + 4 * (-(-sizes[0] // block_size) if sizes[0] != 0xFFFFFFFF else 0)
        info_block = struct.unpack_from("<I", directory, first)[0]
        if info_block >= blocks:
            sys.exit(f"pdb_signature: {path} is damaged")
        # Version, then Signature.
        pdb.seek(info_block * block_size + 4)
        pdb.write(struct.pack("<I", 0))


def _read(pdb, offset, size):
    pdb.seek(offset)
    return pdb.read(size)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: pdb_signature.py FILE.pdb")
    main(sys.argv[1])
