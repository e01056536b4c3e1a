/* floor-reader: the least work that lists a PE file's imported modules or
 * walks a tree, used by the benchmark script as the baseline every other
 * tool is measured against. One process, one thread, a few small pread
 * calls per file, every read bounds-checked. It resolves nothing.
 *
 *   floor-reader FILE...              print "FILE\tMODULE" per import
 *   floor-reader < list               the same, one path per input line
 *   floor-reader --walk ROOT NAME     breadth-first readdir walk (d_type, no
 *                                     stat); print paths whose name equals
 *                                     NAME without regard to case
 *   floor-reader --usage ROOT DLL     walk, parse every *.exe / *.dll, print
 *                                     the files that import DLL
 *
 * With --threads N first, the work is spread over N threads and printed in
 * the order one thread prints it: the floor for a reader that uses every
 * core. For the listing and --usage the files are parsed on N threads (the
 * walk of --usage stays on one); for --walk the directories of each level
 * of the tree are listed on N threads.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor_reader.h"

enum { kHeadSize = 4096, kBlockSize = 4096, kMaxSections = 96, kMaxImports = 65536, kMaxName = 256 };

typedef struct {
  uint32_t rva;
  uint32_t vsize;
  uint32_t raw_off;
  uint32_t raw_size;
} section_t;

typedef struct {
  int fd;
  uint64_t size;
  /* one cached block, for the descriptors and the names next to them */
  uint8_t block[kBlockSize];
  uint64_t block_off;
  size_t block_len;
  int block_valid;
} file_t;

static uint16_t u16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static uint32_t u32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Reads len bytes at off into out; 0 when they do not all lie in the file. */
static int read_at(file_t* f, uint64_t off, void* out, size_t len) {
  if (off > f->size || len > f->size - off) return 0;
  if (f->block_valid && off >= f->block_off && off - f->block_off + len <= f->block_len) {
    memcpy(out, f->block + (off - f->block_off), len);
    return 1;
  }
  if (len > kBlockSize) return pread(f->fd, out, len, (off_t)off) == (ssize_t)len;
  uint64_t start = off & ~(uint64_t)(kBlockSize - 1);
  size_t want = kBlockSize;
  if (f->size - start < want) want = (size_t)(f->size - start);
  ssize_t got = pread(f->fd, f->block, want, (off_t)start);
  if (got < 0 || (size_t)got < off - start + len) {
    f->block_valid = 0;
    return 0;
  }
  f->block_off = start;
  f->block_len = (size_t)got;
  f->block_valid = 1;
  memcpy(out, f->block + (off - start), len);
  return 1;
}

/* The file offset of an RVA through the section table; 0 when none holds it. */
static int rva_to_off(const section_t* secs, int n, uint32_t rva, uint64_t* off) {
  for (int i = 0; i < n; ++i) {
    uint32_t span = secs[i].vsize > secs[i].raw_size ? secs[i].vsize : secs[i].raw_size;
    if (rva >= secs[i].rva && (uint64_t)rva < (uint64_t)secs[i].rva + span) {
      uint32_t delta = rva - secs[i].rva;
      if (delta >= secs[i].raw_size) return 0;
      *off = (uint64_t)secs[i].raw_off + delta;
      return 1;
    }
  }
  return 0;
}


static int walk_imports(const char* path, floor_emit_fn emit, void* ctx) {
  static _Thread_local file_t f;
  f.fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (f.fd < 0) return -1;
  int count = -1;
  struct stat st;
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) goto done;
  f.size = (uint64_t)st.st_size;
  f.block_valid = 0;

  uint8_t head[kHeadSize];
  size_t head_len = f.size < kHeadSize ? (size_t)f.size : kHeadSize;
  if (head_len < 0x40 || pread(f.fd, head, head_len, 0) != (ssize_t)head_len) goto done;
  if (head[0] != 'M' || head[1] != 'Z') goto done;
  uint32_t nt = u32(head + 0x3C);
  uint8_t ntbuf[24 + 240];
  const uint8_t* p;
  if ((uint64_t)nt + sizeof ntbuf <= head_len) {
    p = head + nt;
  } else {
    size_t want = sizeof ntbuf;
    if ((uint64_t)nt + 24 > f.size) goto done;
    if (f.size - nt < want) want = (size_t)(f.size - nt);
    if (pread(f.fd, ntbuf, want, nt) != (ssize_t)want) goto done;
    if (want < sizeof ntbuf) memset(ntbuf + want, 0, sizeof ntbuf - want);
    p = ntbuf;
  }
  if (memcmp(p, "PE\0\0", 4) != 0) goto done;
  uint16_t nsec = u16(p + 6);
  uint16_t opt_size = u16(p + 20);
  const uint8_t* opt = p + 24;
  uint16_t magic = u16(opt);
  uint32_t dir_base, ndirs_off;
  if (magic == 0x10B) {
    ndirs_off = 92;
    dir_base = 96;
  } else if (magic == 0x20B) {
    ndirs_off = 108;
    dir_base = 112;
  } else {
    goto done;
  }
  if (opt_size < dir_base + 16) goto done;
  uint32_t ndirs = u32(opt + ndirs_off);
  if (ndirs < 2) goto done;
  uint32_t imp_rva = u32(opt + dir_base + 8);
  if (imp_rva == 0) {
    count = 0;
    goto done;
  }

  if (nsec > kMaxSections) nsec = kMaxSections;
  uint64_t sec_off = (uint64_t)nt + 24 + opt_size;
  section_t secs[kMaxSections];
  uint8_t sbuf[kMaxSections * 40];
  size_t sec_len = (size_t)nsec * 40;
  const uint8_t* s;
  if (sec_off + sec_len <= head_len) {
    s = head + sec_off;
  } else {
    if (sec_off > f.size || sec_len > f.size - sec_off) goto done;
    if (pread(f.fd, sbuf, sec_len, (off_t)sec_off) != (ssize_t)sec_len) goto done;
    s = sbuf;
  }
  for (int i = 0; i < nsec; ++i) {
    secs[i].vsize = u32(s + i * 40 + 8);
    secs[i].rva = u32(s + i * 40 + 12);
    secs[i].raw_size = u32(s + i * 40 + 16);
    secs[i].raw_off = u32(s + i * 40 + 20);
  }

  uint64_t desc_off;
  if (!rva_to_off(secs, nsec, imp_rva, &desc_off)) goto done;
  count = 0;
  for (int i = 0; i < kMaxImports; ++i) {
    uint8_t d[20];
    if (!read_at(&f, desc_off + (uint64_t)i * 20, d, sizeof d)) break;
    uint32_t name_rva = u32(d + 12);
    if (name_rva == 0 && u32(d) == 0 && u32(d + 16) == 0) break;
    uint64_t name_off;
    if (!rva_to_off(secs, nsec, name_rva, &name_off)) continue;
    char name[kMaxName + 1];
    size_t avail = f.size - name_off < kMaxName ? (size_t)(f.size - name_off) : kMaxName;
    if (avail == 0) continue;
    /* read in pieces that stay inside the cached block when they can */
    size_t len = 0;
    int ended = 0;
    while (len < avail && !ended) {
      uint64_t at = name_off + len;
      size_t piece = kBlockSize - (size_t)(at & (kBlockSize - 1));
      if (piece > avail - len) piece = avail - len;
      if (!read_at(&f, at, name + len, piece)) break;
      void* z = memchr(name + len, 0, piece);
      if (z != NULL) {
        ended = 1;
        len = (size_t)((char*)z - name);
      } else {
        len += piece;
      }
    }
    if (!ended) continue; /* a name with no terminator counts as absent */
    ++count;
    if (emit(ctx, name)) break;
  }
done:
  close(f.fd);
  return count;
}

/* --- listing */

#ifndef FLOOR_READER_LIBRARY
static int emit_line(void* ctx, const char* name) {
  fputs((const char*)ctx, stdout);
  putchar('\t');
  fputs(name, stdout);
  putchar('\n');
  return 0;
}

static int list_file(const char* path) {
  int n = walk_imports(path, emit_line, (void*)path);
  if (n < 0) fprintf(stderr, "%s: not a readable PE image\n", path);
  return n < 0;
}
#endif

/* --- walking */

typedef struct {
  char** items;
  size_t head, tail, cap;
} queue_t;

static void push(queue_t* q, char* s) {
  if (q->tail == q->cap) {
    if (q->head > 0) {
      memmove(q->items, q->items + q->head, (q->tail - q->head) * sizeof *q->items);
      q->tail -= q->head;
      q->head = 0;
    } else {
      q->cap = q->cap ? q->cap * 2 : 1024;
      q->items = realloc(q->items, q->cap * sizeof *q->items);
      if (q->items == NULL) abort();
    }
  }
  q->items[q->tail++] = s;
}

static char* join(const char* dir, const char* name) {
  size_t a = strlen(dir), b = strlen(name);
  char* s = malloc(a + b + 2);
  if (s == NULL) abort();
  memcpy(s, dir, a);
  size_t at = a;
  if (a == 0 || dir[a - 1] != '/') s[at++] = '/';
  memcpy(s + at, name, b + 1);
  return s;
}

static int ends_with_nocase(const char* name, const char* suffix) {
  size_t a = strlen(name), b = strlen(suffix);
  return a >= b && strcasecmp(name + a - b, suffix) == 0;
}

typedef void (*visit_fn)(void* ctx, const char* path, const char* name, unsigned char type);

/* "." and "..", which a walk passes over. */
static int is_dot_entry(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

/* The entry's type from the listing, or from a status call where the file
   system does not give it. */
static unsigned char entry_type(DIR* d, const struct dirent* e) {
  unsigned char type = e->d_type;
  if (type == DT_UNKNOWN) {
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
  }
  return type;
}

static void walk(const char* root, visit_fn visit, void* ctx) {
  queue_t q = {0};
  char* first = strdup(root);
  if (first == NULL) abort();
  push(&q, first);
  while (q.head < q.tail) {
    char* dir = q.items[q.head++];
    DIR* d = opendir(dir);
    if (d != NULL) {
      struct dirent* e;
      while ((e = readdir(d)) != NULL) {
        const char* n = e->d_name;
        if (is_dot_entry(n)) continue;
        unsigned char type = entry_type(d, e);
        char* path = join(dir, n);
        visit(ctx, path, n, type);
        if (type == DT_DIR) {
          push(&q, path);
        } else {
          free(path);
        }
      }
      closedir(d);
    }
    free(dir);
  }
  free(q.items);
}

/* --- the entry points, also used in-process by the benchmark programs */

typedef struct {
  const char* want;
  floor_hit_fn hit;
  void* ctx;
  size_t count;
} search_t;

static void visit_name(void* ctx, const char* path, const char* name, unsigned char type) {
  (void)type;
  search_t* s = ctx;
  if (strcasecmp(name, s->want) == 0) {
    ++s->count;
    s->hit(s->ctx, path);
  }
}

typedef struct {
  const char* dll;
  int found;
} usage_t;

static int emit_usage_match(void* ctx, const char* name) {
  usage_t* u = ctx;
  if (strcasecmp(name, u->dll) == 0) {
    u->found = 1;
    return 1;
  }
  return 0;
}

static void visit_usage(void* ctx, const char* path, const char* name, unsigned char type) {
  search_t* s = ctx;
  if (type != DT_REG) return;
  if (!ends_with_nocase(name, ".exe") && !ends_with_nocase(name, ".dll")) return;
  usage_t u = {s->want, 0};
  walk_imports(path, emit_usage_match, &u);
  if (u.found) {
    ++s->count;
    s->hit(s->ctx, path);
  }
}

int floor_list(const char* path, floor_emit_fn emit, void* ctx) { return walk_imports(path, emit, ctx); }

size_t floor_walk(const char* root, const char* name, floor_hit_fn hit, void* ctx) {
  search_t s = {name, hit, ctx, 0};
  walk(root, visit_name, &s);
  return s.count;
}

size_t floor_usage(const char* root, const char* dll, floor_hit_fn hit, void* ctx) {
  search_t s = {dll, hit, ctx, 0};
  walk(root, visit_usage, &s);
  return s.count;
}

#ifndef FLOOR_READER_LIBRARY

/* --- the same work on N threads: each file's output is kept apart and
 * printed in input order once every thread is done */

typedef struct {
  char* text;
  size_t len, cap;
} out_t;

static void out_put(out_t* o, const char* s) {
  size_t n = strlen(s);
  if (o->len + n + 1 > o->cap) {
    o->cap = (o->len + n + 1) * 2;
    o->text = realloc(o->text, o->cap);
    if (o->text == NULL) abort();
  }
  memcpy(o->text + o->len, s, n + 1);
  o->len += n;
}

typedef struct {
  char** paths;
  size_t count;
  out_t* outs;
  int* bad;
  const char* dll; /* NULL: list every import; else print the file if it imports dll */
  atomic_size_t next;
} pool_t;

typedef struct {
  out_t* out;
  const char* path;
} line_ctx_t;

static int emit_buffered(void* ctx, const char* name) {
  line_ctx_t* l = ctx;
  out_put(l->out, l->path);
  out_put(l->out, "\t");
  out_put(l->out, name);
  out_put(l->out, "\n");
  return 0;
}

static void* pool_worker(void* arg) {
  pool_t* p = arg;
  for (;;) {
    size_t i = atomic_fetch_add(&p->next, 1);
    if (i >= p->count) break;
    if (p->dll == NULL) {
      line_ctx_t l = {&p->outs[i], p->paths[i]};
      p->bad[i] = walk_imports(p->paths[i], emit_buffered, &l) < 0;
    } else {
      usage_t u = {p->dll, 0};
      walk_imports(p->paths[i], emit_usage_match, &u);
      if (u.found) {
        out_put(&p->outs[i], p->paths[i]);
        out_put(&p->outs[i], "\n");
      }
    }
  }
  return NULL;
}

/* Parses paths[0..count) on threads threads; returns 1 when some file could
 * not be read (listing only). */
static int run_pool(char** paths, size_t count, const char* dll, int threads) {
  pool_t p = {paths, count, calloc(count + 1, sizeof(out_t)), calloc(count + 1, sizeof(int)), dll, 0};
  if (p.outs == NULL || p.bad == NULL) abort();
  pthread_t* ids = calloc((size_t)threads, sizeof *ids);
  if (ids == NULL) abort();
  for (int t = 0; t < threads; ++t) pthread_create(&ids[t], NULL, pool_worker, &p);
  for (int t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
  int bad = 0;
  for (size_t i = 0; i < count; ++i) {
    if (p.outs[i].len) fwrite(p.outs[i].text, 1, p.outs[i].len, stdout);
    if (p.bad[i]) {
      fprintf(stderr, "%s: not a readable PE image\n", paths[i]);
      bad = 1;
    }
    free(p.outs[i].text);
  }
  free(p.outs);
  free(p.bad);
  free(ids);
  return bad;
}

typedef struct {
  char** items;
  size_t count, cap;
} list_t;

static void list_add(list_t* l, const char* s) {
  if (l->count == l->cap) {
    l->cap = l->cap ? l->cap * 2 : 1024;
    l->items = realloc(l->items, l->cap * sizeof *l->items);
    if (l->items == NULL) abort();
  }
  l->items[l->count] = strdup(s);
  if (l->items[l->count] == NULL) abort();
  ++l->count;
}

/* --- the walk on N threads, one level of the tree at a time: the
 * directories of a level are listed in parallel, each into its own hits and
 * subdirectories, which are then joined in queue order. That is the order
 * the breadth-first walk above visits them, so the output is the same. */

typedef struct {
  char** dirs;
  size_t count;
  out_t* hits;
  list_t* subs;
  const char* want;
  atomic_size_t next;
} level_t;

static void list_take(list_t* l, char* s) {
  if (l->count == l->cap) {
    l->cap = l->cap ? l->cap * 2 : 16;
    l->items = realloc(l->items, l->cap * sizeof *l->items);
    if (l->items == NULL) abort();
  }
  l->items[l->count++] = s;
}

static void* level_worker(void* arg) {
  level_t* lv = arg;
  for (;;) {
    size_t i = atomic_fetch_add(&lv->next, 1);
    if (i >= lv->count) break;
    DIR* d = opendir(lv->dirs[i]);
    if (d == NULL) continue;
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
      const char* n = e->d_name;
      if (is_dot_entry(n)) continue;
      unsigned char type = entry_type(d, e);
      int hit = strcasecmp(n, lv->want) == 0;
      if (!hit && type != DT_DIR) continue;
      char* path = join(lv->dirs[i], n);
      if (hit) {
        out_put(&lv->hits[i], path);
        out_put(&lv->hits[i], "\n");
      }
      if (type == DT_DIR) {
        list_take(&lv->subs[i], path);
      } else {
        free(path);
      }
    }
    closedir(d);
  }
  return NULL;
}

static void walk_threads(const char* root, const char* want, int threads) {
  list_t level = {0};
  list_add(&level, root);
  pthread_t* ids = calloc((size_t)threads, sizeof *ids);
  if (ids == NULL) abort();
  while (level.count > 0) {
    level_t lv = {level.items, level.count, calloc(level.count, sizeof(out_t)), calloc(level.count, sizeof(list_t)),
                  want, 0};
    if (lv.hits == NULL || lv.subs == NULL) abort();
    int n = (size_t)threads < level.count ? threads : (int)level.count;
    for (int t = 1; t < n; ++t) pthread_create(&ids[t], NULL, level_worker, &lv);
    level_worker(&lv);
    for (int t = 1; t < n; ++t) pthread_join(ids[t], NULL);
    list_t next = {0};
    for (size_t i = 0; i < level.count; ++i) {
      if (lv.hits[i].len) fwrite(lv.hits[i].text, 1, lv.hits[i].len, stdout);
      free(lv.hits[i].text);
      for (size_t k = 0; k < lv.subs[i].count; ++k) list_take(&next, lv.subs[i].items[k]);
      free(lv.subs[i].items);
      free(level.items[i]);
    }
    free(lv.hits);
    free(lv.subs);
    free(level.items);
    level = next;
  }
  free(ids);
}

static void visit_candidate(void* ctx, const char* path, const char* name, unsigned char type) {
  if (type != DT_REG) return;
  if (!ends_with_nocase(name, ".exe") && !ends_with_nocase(name, ".dll")) return;
  list_add(ctx, path);
}

static void print_hit(void* ctx, const char* path) {
  (void)ctx;
  puts(path);
}

/* Calls each(ctx, path) for every FILE argument or, with none, for every
   line of standard input. */
static void for_each_path(int argc, char** argv, void (*each)(void* ctx, const char* path), void* ctx) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) each(ctx, argv[i]);
    return;
  }
  char* line = NULL;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, stdin)) > 0) {
    if (line[n - 1] == '\n') line[--n] = 0;
    if (n > 0) each(ctx, line);
  }
  free(line);
}

static void add_path(void* ctx, const char* path) { list_add((list_t*)ctx, path); }
static void list_path(void* ctx, const char* path) { *(int*)ctx |= list_file(path); }

int main(int argc, char** argv) {
  static char outbuf[1 << 16];
  setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
  int threads = 0;
  if (argc >= 3 && strcmp(argv[1], "--threads") == 0) {
    threads = atoi(argv[2]);
    if (threads < 1 || threads > 1024) {
      fprintf(stderr, "floor-reader: --threads takes 1 to 1024\n");
      return 64;
    }
    argc -= 2;
    argv += 2;
  }
  if (threads > 0 && argc == 4 && strcmp(argv[1], "--usage") == 0) {
    list_t l = {0};
    walk(argv[2], visit_candidate, &l);
    run_pool(l.items, l.count, argv[3], threads);
    for (size_t i = 0; i < l.count; ++i) free(l.items[i]);
    free(l.items);
    return 0;
  }
  if (threads > 0 && argc == 4 && strcmp(argv[1], "--walk") == 0) {
    walk_threads(argv[2], argv[3], threads);
    return 0;
  }
  if (threads > 0) {
    list_t l = {0};
    for_each_path(argc, argv, add_path, &l);
    int bad = run_pool(l.items, l.count, NULL, threads);
    for (size_t i = 0; i < l.count; ++i) free(l.items[i]);
    free(l.items);
    return bad ? 2 : 0;
  }
  if (argc == 4 && strcmp(argv[1], "--walk") == 0) {
    floor_walk(argv[2], argv[3], print_hit, NULL);
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "--usage") == 0) {
    floor_usage(argv[2], argv[3], print_hit, NULL);
    return 0;
  }
  if (argc >= 2 && argv[1][0] == '-' && argv[1][1] != 0) {
    fprintf(stderr, "usage: floor-reader [--threads N] [FILE...]\n       floor-reader [--threads N] --walk ROOT NAME\n"
                    "       floor-reader [--threads N] --usage ROOT DLLNAME\n");
    return 64;
  }
  int bad = 0;
  for_each_path(argc, argv, list_path, &bad);
  return bad ? 2 : 0;
}

#endif /* FLOOR_READER_LIBRARY */
