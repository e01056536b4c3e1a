// bench-gen-tree: writes a tree for the benchmark script: PE files (built by
// the image builder, or copies of existing files), empty filler files and a
// few files with one chosen name, spread over a number of directories.
//
//   bench-gen-tree OUT [--dirs D] [--fanout K] [--pe N] [--filler F]
//                  [--copy-from LIST] [--name NAME --name-count C]
//                  [--probe PATH [--probe-import NAME]... [--probe-imports-from LIST]]
//                  [--seed S] [--threads T]
//
// Directory i (1..D-1) lives under directory (i-1)/K, directory 0 is OUT.
// With --copy-from, the N PE files are copies of the paths listed in LIST
// (one per line), taken in turn. Otherwise they are generated PE32 and PE32+
// programs and libraries, each importing 2-9 modules from a fixed pool.
// --probe writes one more PE32+ file, outside the tree, for the searches to
// start from: it imports each --probe-import name and the file name of each
// path listed in --probe-imports-from (USER32.dll when none is given).
// Filler file i goes to directory (7i+3) mod D; they are written directory
// by directory on T threads (default: one per processor), so a tree of a
// million files takes seconds.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/imagegen/ImageGen.h"

namespace {

using velkin::imagegen::Bytes;
using velkin::imagegen::PeImage;

struct COptions {
  std::string out;
  long dirs = 100;
  long fanout = 20;
  long pe = 1000;
  long filler = 0;
  std::string copyFrom;
  std::string name;
  long nameCount = 0;
  std::string probe;
  std::vector<std::string> probeImports;
  std::string probeImportsFrom;
  unsigned seed = 1;
  long threads = 0;
};

[[noreturn]] void Usage(const char* why) {
  std::cerr << "bench-gen-tree: " << why << "\n"
            << "usage: bench-gen-tree OUT [--dirs D] [--fanout K] [--pe N] [--filler F] [--copy-from LIST]\n"
            << "                      [--name NAME --name-count C] [--probe PATH [--probe-import NAME]...\n"
            << "                      [--probe-imports-from LIST]] [--seed S] [--threads T]\n";
  std::exit(64);
}

long Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) Usage("bad number");
  return v;
}

COptions Parse(int argc, char** argv) {
  COptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage("missing value");
      return argv[++i];
    };
    if (a == "--dirs") o.dirs = Number(value());
    else if (a == "--fanout") o.fanout = Number(value());
    else if (a == "--pe") o.pe = Number(value());
    else if (a == "--filler") o.filler = Number(value());
    else if (a == "--copy-from") o.copyFrom = value();
    else if (a == "--name") o.name = value();
    else if (a == "--name-count") o.nameCount = Number(value());
    else if (a == "--probe") o.probe = value();
    else if (a == "--probe-import") o.probeImports.push_back(value());
    else if (a == "--probe-imports-from") o.probeImportsFrom = value();
    else if (a == "--seed") o.seed = static_cast<unsigned>(Number(value()));
    else if (a == "--threads") o.threads = Number(value());
    else if (!a.empty() && a[0] == '-') Usage("unknown option");
    else if (o.out.empty()) o.out = a;
    else Usage("more than one OUT");
  }
  if (o.out.empty()) Usage("OUT is required");
  if (o.dirs < 1) o.dirs = 1;
  if (o.fanout < 1) o.fanout = 1;
  if (o.threads < 1) o.threads = std::max(1L, static_cast<long>(std::thread::hardware_concurrency()));
  return o;
}

void MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    std::cerr << "bench-gen-tree: cannot create " << path << ": " << std::strerror(errno) << '\n';
    std::exit(1);
  }
}

void Touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::cerr << "bench-gen-tree: cannot write " << path << ": " << std::strerror(errno) << '\n';
    std::exit(1);
  }
  ::close(fd);
}

// Writes the filler files: empty files named f<i>.dat, file i in directory
// (7i+3) mod D. Each thread takes whole directories and creates their files
// relative to the directory's handle, which is several times faster than
// one full path per file in scattered directories.
void WriteFiller(const std::vector<std::string>& dirs, long count, long threads) {
  const long d = static_cast<long>(dirs.size());
  // the files of each directory, in index order (a counting sort by directory)
  std::vector<long> first(static_cast<std::size_t>(d) + 1, 0);
  for (long i = 0; i < count; ++i) ++first[static_cast<std::size_t>((i * 7 + 3) % d) + 1];
  for (long k = 0; k < d; ++k) first[static_cast<std::size_t>(k) + 1] += first[static_cast<std::size_t>(k)];
  std::vector<long> files(static_cast<std::size_t>(count));
  std::vector<long> at(first.begin(), first.end() - 1);
  for (long i = 0; i < count; ++i) files[static_cast<std::size_t>(at[static_cast<std::size_t>((i * 7 + 3) % d)]++)] = i;

  std::atomic<long> next{0};
  std::atomic<bool> failed{false};
  auto work = [&]() {
    std::string name;
    for (long k; (k = next.fetch_add(1)) < d && !failed.load();) {
      const std::size_t dk = static_cast<std::size_t>(k);
      if (first[dk] == first[dk + 1]) continue;
      const int dirFd = ::open(dirs[dk].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dirFd < 0) {
        std::cerr << "bench-gen-tree: cannot open " << dirs[dk] << ": " << std::strerror(errno) << '\n';
        failed = true;
        break;
      }
      for (long j = first[dk]; j < first[dk + 1]; ++j) {
        name.assign(1, 'f');
        name += std::to_string(files[static_cast<std::size_t>(j)]);
        name += ".dat";
        const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
          std::cerr << "bench-gen-tree: cannot write " << dirs[dk] << '/' << name << ": " << std::strerror(errno)
                    << '\n';
          failed = true;
          break;
        }
        ::close(fd);
      }
      ::close(dirFd);
    }
  };
  std::vector<std::thread> pool;
  const long n = std::min(threads, d);
  for (long t = 1; t < n; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failed) std::exit(1);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* const kPool[] = {"KERNEL32.dll", "USER32.dll",   "GDI32.dll",   "ADVAPI32.dll", "ole32.dll",
                             "msvcrt.dll",   "COMDLG32.dll", "SHELL32.dll", "WS2_32.dll",   "OLEAUT32.dll",
                             "ntdll.dll",    "VERSION.dll",  "COMCTL32.dll", "WINMM.dll",   "ucrtbase.dll"};

Bytes Generated(std::mt19937& rng, long index) {
  const bool plus = (index % 3) != 0;
  PeImage img = plus ? PeImage::Pe32Plus() : PeImage::Pe32();
  if (index % 2 == 1) img.Dll();
  const int count = 2 + static_cast<int>(rng() % 8);
  std::vector<std::string> chosen;
  for (int k = 0; k < count; ++k) {
    std::string module = (rng() % 4 == 0) ? "lib" + std::to_string(rng() % 400) + ".dll"
                                          : std::string(kPool[rng() % (sizeof kPool / sizeof kPool[0])]);
    bool dup = false;
    for (const std::string& c : chosen) dup = dup || c == module;
    if (dup) continue;
    chosen.push_back(module);
    img.Import(module, {"Func" + std::to_string(k), "Other"});
  }
  return img.Build();
}

}  // namespace

int main(int argc, char** argv) {
  const COptions o = Parse(argc, argv);
  std::mt19937 rng(o.seed);

  std::vector<std::string> dirs;
  dirs.reserve(static_cast<std::size_t>(o.dirs));
  MakeDir(o.out);
  dirs.push_back(o.out);
  for (long i = 1; i < o.dirs; ++i) {
    const std::string path = dirs[static_cast<std::size_t>((i - 1) / o.fanout)] + "/d" + std::to_string(i);
    MakeDir(path);
    dirs.push_back(path);
  }
  auto dirOf = [&](long i) -> const std::string& { return dirs[static_cast<std::size_t>(i % o.dirs)]; };

  std::vector<std::string> sources;
  if (!o.copyFrom.empty()) {
    std::ifstream list(o.copyFrom);
    for (std::string line; std::getline(list, line);) {
      if (!line.empty()) sources.push_back(line);
    }
    if (sources.empty()) Usage("--copy-from lists no files");
  }
  std::vector<Bytes> cache(sources.size());

  try {
    for (long i = 0; i < o.pe; ++i) {
      // spread the PE files evenly over the directories
      const long slot = o.pe >= o.dirs ? i : i * o.dirs / std::max(1L, o.pe);
      if (!sources.empty()) {
        const std::size_t s = static_cast<std::size_t>(i) % sources.size();
        if (cache[s].empty()) cache[s] = ReadAll(sources[s]);
        std::string name = BaseName(sources[s]);
        // each pass over the sources gets its own prefix, so no name repeats
        const std::size_t round = static_cast<std::size_t>(i) / sources.size();
        if (round > 0) name = "c" + std::to_string(round) + "_" + name;
        velkin::imagegen::WriteFile(dirOf(slot) + "/" + name, cache[s]);
      } else {
        const char* ext = (i % 2 == 1) ? ".dll" : ".exe";
        velkin::imagegen::WriteFile(dirOf(slot) + "/m" + std::to_string(i) + ext, Generated(rng, i));
      }
    }
    WriteFiller(dirs, o.filler, o.threads);
    for (long i = 0; i < o.nameCount && !o.name.empty(); ++i) {
      const long slot = o.dirs - 1 - (i * o.dirs) / std::max(1L, o.nameCount);
      Touch(dirOf(slot) + "/" + o.name);
    }
    if (!o.probe.empty()) {
      std::vector<std::string> names = o.probeImports;
      if (!o.probeImportsFrom.empty()) {
        std::ifstream list(o.probeImportsFrom);
        for (std::string line; std::getline(list, line);) {
          if (!line.empty()) names.push_back(BaseName(line));
        }
      }
      if (names.empty()) names.push_back("USER32.dll");
      PeImage probe = PeImage::Pe32Plus();
      // no functions: what the closure itself needs decides whether it loads
      for (const std::string& name : names) probe.Import(name, {});
      velkin::imagegen::WriteFile(o.probe, probe.Build());
    }
  } catch (const std::exception& e) {
    std::cerr << "bench-gen-tree: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
