#pragma once
// The calls a test double was given, one line each in order, and whether any
// came from a thread other than the one that made the log.

#include <string>
#include <thread>
#include <utility>
#include <vector>

class CCallLogBase {
 public:
  std::vector<std::string> calls;
  bool otherThread = false;

 protected:
  void Note(std::string call) {
    otherThread = otherThread || std::this_thread::get_id() != m_thread;
    calls.push_back(std::move(call));
  }

 private:
  std::thread::id m_thread = std::this_thread::get_id();
};
