// GoogleTest's Notification for a C++ library without std::mutex, as in mingw-w64's win32
// thread model: a flag waited on in short sleeps. GoogleTest itself waits on one only in its
// tests of its threads. Included before GoogleTest's own headers in the Windows builds.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace testing::internal {

class Notification {
 public:
  void Notify() { notified_ = true; }
  void WaitForNotification() const {
    while (!notified_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::atomic<bool> notified_ = false;
};

}  // namespace testing::internal
