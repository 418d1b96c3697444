#include "platform/in_use_retry.h"

#include <chrono>
#include <thread>

#include "platform/file_layer.h"

namespace vorlix {

int retryWhileInUse(const std::function<int()>& attempt) {
  int waited = 0;
  int pause = 2;
  for (;;) {
    const int os = attempt();
    if (os != kOsInUse || waited >= kInUseRetryMillis) return os;
    const int now = pause < kInUseRetryMillis - waited ? pause : kInUseRetryMillis - waited;
    std::this_thread::sleep_for(std::chrono::milliseconds(now));
    waited += now;
    if (pause < 256) pause *= 2;
  }
}

}  // namespace vorlix
