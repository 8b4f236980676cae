#include "platform/sleep.h"

#include <chrono>
#include <thread>

namespace quenda::platform {

void Sleep(DWORD milliseconds) {
  // sleep_for resumes after a signal handler and sleeps out the rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace quenda::platform
