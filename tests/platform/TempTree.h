#pragma once
// A temporary directory tree for tests, removed with everything in it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class CTempTree {
 public:
  CTempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velkin-test-XXXXXX").string();
    // Canonical, so it compares equal to what getcwd reports inside it.
    if (::mkdtemp(tmpl.data()) != nullptr) m_root = std::filesystem::canonical(tmpl).string();
  }
  ~CTempTree() {
    std::error_code ec;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ec);
  }
  CTempTree(const CTempTree&) = delete;
  CTempTree& operator=(const CTempTree&) = delete;

  const std::string& Root() const { return m_root; }
  std::string Path(std::string_view rel) const { return m_root + "/" + std::string(rel); }

  // Creates a directory (and its parents) under the root; returns its path.
  std::string Dir(std::string_view rel) const {
    std::filesystem::create_directories(Path(rel));
    return Path(rel);
  }
  // Creates a file (and its parent directories) with the given bytes.
  std::string File(std::string_view rel, std::string_view bytes = {}) const {
    const std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) < 0) {
        // the test's later checks report the missing content
      }
      ::close(fd);
    }
    return p.string();
  }

 private:
  std::string m_root;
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
