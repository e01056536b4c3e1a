/* The floor reader's entry points, for the benchmark programs that measure
 * against it in-process. */
#ifndef VELKIN_BENCH_FLOOR_READER_H
#define VELKIN_BENCH_FLOOR_READER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Told each imported module name; a non-zero return stops the walk. */
typedef int (*floor_emit_fn)(void* ctx, const char* name);
/* Told each path a search found. */
typedef void (*floor_hit_fn)(void* ctx, const char* path);

/* Calls emit for each module path imports; -1 when path is not a PE image
 * that can be read, else the number of names. */
int floor_list(const char* path, floor_emit_fn emit, void* ctx);
/* Breadth-first readdir walk of root (d_type, no stat); hit for each entry
 * whose name equals name without regard to case. Returns the count. */
size_t floor_walk(const char* root, const char* name, floor_hit_fn hit, void* ctx);
/* The same walk; hit for each *.exe / *.dll that imports dll. */
size_t floor_usage(const char* root, const char* dll, floor_hit_fn hit, void* ctx);

#ifdef __cplusplus
}
#endif

#endif
