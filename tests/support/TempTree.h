#pragma once
// A directory tree under the system's temporary directory for one test,
// removed with everything in it when the object goes away, also when a test
// left part of it unreadable.

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class CTempTree {
 public:
  CTempTree() {
    std::string templ = (std::filesystem::temp_directory_path() / "velkin-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The canonical form, so that it compares equal to what getcwd reports.
    m_root = std::filesystem::canonical(templ).string();
  }
  ~CTempTree() {
    // A directory left without permissions (a test of unreadable parts
    // that ended early) cannot be emptied by its owner: every directory is
    // opened to the owner first.
    MakeRemovable(m_root);
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  CTempTree(const CTempTree&) = delete;
  CTempTree& operator=(const CTempTree&) = delete;

  const std::string& Root() const { return m_root; }
  // The absolute path of rel under the root ("" gives the root).
  std::string Path(std::string_view rel) const {
    return rel.empty() ? m_root : m_root + "/" + std::string(rel);
  }
  // Creates a directory (and its parents); returns its path.
  std::string Dir(std::string_view rel) const {
    std::filesystem::create_directories(Path(rel));
    return Path(rel);
  }
  // Creates a file (and its parent directories); returns its path.
  std::string File(std::string_view rel, std::string_view content = "") const {
    const std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  // Creates a symbolic link at rel pointing to target; returns its path.
  std::string Link(std::string_view rel, const std::string& target) const {
    std::filesystem::create_symlink(target, Path(rel));
    return Path(rel);
  }
  // The names in a directory, in the order readdir gives them, without "."
  // and "..".
  static std::vector<std::string> ListingOrder(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
  }

 private:
  static void MakeRemovable(const std::string& dir) {
    ::chmod(dir.c_str(), 0700);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> subdirs;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      const std::string path = dir + "/" + name;
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subdirs.push_back(path);
    }
    ::closedir(d);
    for (const std::string& sub : subdirs) MakeRemovable(sub);
  }

  std::string m_root;
};

// Gives a file or directory a mode for the life of the object, then puts
// back the mode it had, on every way out of the test.
class CScopedMode {
 public:
  CScopedMode(std::string path, mode_t mode) : m_path(std::move(path)) {
    struct stat st {};
    if (::lstat(m_path.c_str(), &st) != 0) return;
    m_old = st.st_mode & 07777;
    m_set = ::chmod(m_path.c_str(), mode) == 0;
  }
  ~CScopedMode() {
    if (m_set) ::chmod(m_path.c_str(), m_old);
  }
  CScopedMode(const CScopedMode&) = delete;
  CScopedMode& operator=(const CScopedMode&) = delete;

  // Whether the mode was set.
  bool Set() const { return m_set; }

 private:
  std::string m_path;
  mode_t m_old = 0;
  bool m_set = false;
};

// Restores the process working directory when it goes out of scope.
class CCwdRestorer {
 public:
  CCwdRestorer() : m_saved(std::filesystem::current_path()) {}
  ~CCwdRestorer() {
    std::error_code ec;
    std::filesystem::current_path(m_saved, ec);
  }
  CCwdRestorer(const CCwdRestorer&) = delete;
  CCwdRestorer& operator=(const CCwdRestorer&) = delete;

 private:
  std::filesystem::path m_saved;
};

// Sets (or with nullopt unsets) an environment variable for the life of the
// object, then restores what was there before.
class CScopedEnv {
 public:
  CScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~CScopedEnv() {
    if (m_old) {
      ::setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
  }
  CScopedEnv(const CScopedEnv&) = delete;
  CScopedEnv& operator=(const CScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// Changes the working directory for the life of the object.
class CScopedCwd {
 public:
  explicit CScopedCwd(const std::string& dir) {
    m_old = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
  }
  ~CScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(m_old, ec);
  }
  CScopedCwd(const CScopedCwd&) = delete;
  CScopedCwd& operator=(const CScopedCwd&) = delete;

 private:
  std::string m_old;
};

// A home directory of the test program's own, with the XDG directories in
// it, for the life of the object: nothing a test or a tool it starts writes
// (a shell's history, a cache, the profile) lands in the user's home.
class CPrivateHome {
 public:
  CPrivateHome()
      : m_home("HOME", m_tree.Dir("home")),
        m_config("XDG_CONFIG_HOME", m_tree.Dir("home/.config")),
        m_data("XDG_DATA_HOME", m_tree.Dir("home/.local/share")),
        m_cache("XDG_CACHE_HOME", m_tree.Dir("home/.cache")),
        m_state("XDG_STATE_HOME", m_tree.Dir("home/.local/state")) {}

  const std::string& Root() const { return m_tree.Root(); }

 private:
  CTempTree m_tree;
  CScopedEnv m_home, m_config, m_data, m_cache, m_state;
};
