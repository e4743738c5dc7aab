/* The pinned Swift grammar's scanner allocates its state with
 * calloc(0, sizeof(struct ScannerState)): a zero-size block that the scanner
 * then reads and writes four bytes of. Its create function is renamed at
 * compile time (see cmake/deps.cmake) and this one takes its place, allocating
 * the state's real size: one uint32_t, the open raw string's hash count. */
#include <stdint.h>
#include <stdlib.h>

void *tree_sitter_swift_external_scanner_create(void) { return calloc(1, sizeof(uint32_t)); }
