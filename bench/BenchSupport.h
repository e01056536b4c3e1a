#pragma once
// What the benchmark programs share: a temporary directory removed at exit,
// tree writers, and a reporter that prints each benchmark's time as a ratio
// to the baseline measured in the same run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/imagegen/ImageGen.h"

namespace velkin::bench {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object goes.
class CTempDir {
 public:
  CTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/velkin-bench-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = templ;
  }
  ~CTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

inline void Touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  ::close(fd);
}

// dirs directories under root (directory i below directory (i-1)/fanout),
// returned root first.
inline std::vector<std::string> MakeDirs(const std::string& root, int dirs, int fanout) {
  std::vector<std::string> out{root};
  for (int i = 1; i < dirs; ++i) {
    out.push_back(out[static_cast<std::size_t>((i - 1) / fanout)] + "/d" + std::to_string(i));
    std::filesystem::create_directory(out.back());
  }
  return out;
}

// A console reporter that, after the run, prints every benchmark's real time
// per iteration divided by that of the named baseline, or each named row's
// divided by that of its own baseline.
class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit CRatioReporter(std::string baseline) : m_baseline(std::move(baseline)) {}
  explicit CRatioReporter(std::vector<std::pair<std::string, std::string>> rows) : m_rows(std::move(rows)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      m_order.push_back(r.benchmark_name());
      // in seconds, whatever unit each benchmark reports in
      m_times[r.benchmark_name()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (!m_rows.empty()) {
      std::cout << "\nratio of each row to its baseline (same run):\n";
      for (const auto& [row, baseline] : m_rows) {
        const auto a = m_times.find(row);
        const auto b = m_times.find(baseline);
        if (a == m_times.end() || b == m_times.end() || b->second <= 0) continue;
        std::printf("  %-40s %8.2fx  %s\n", row.c_str(), a->second / b->second, baseline.c_str());
      }
      return;
    }
    const auto base = m_times.find(m_baseline);
    if (base == m_times.end() || base->second <= 0) return;
    std::cout << "\nratio to " << m_baseline << " (same run):\n";
    for (const std::string& name : m_order) {
      std::printf("  %-50s %8.2fx\n", name.c_str(), m_times[name] / base->second);
    }
  }

 private:
  std::string m_baseline;
  std::vector<std::pair<std::string, std::string>> m_rows;  // (row, its baseline)
  std::vector<std::string> m_order;
  std::map<std::string, double> m_times;
};

// Runs the registered benchmarks and prints the ratios to baseline.
inline int RunWithRatios(int argc, char** argv, const std::string& baseline) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CRatioReporter reporter(baseline);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// The same with each row's ratio to its own baseline: rows holds (row,
// baseline) pairs.
inline int RunWithRatios(int argc, char** argv, std::vector<std::pair<std::string, std::string>> rows) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CRatioReporter reporter(std::move(rows));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace velkin::bench
