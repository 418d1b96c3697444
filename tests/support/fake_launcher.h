// A scripted ErrorLauncher for unit tests: records every launched record and
// answers from a queue (Default when the queue is empty; substitutes return
// the queued value or none).
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "base/error_record.h"

namespace vorlix::testing {

class FakeLauncher : public ErrorLauncher {
 public:
  Answer launch(ErrorRecord& record) override {
    if (record.canRetry) ++record.tries;
    launched.push_back(record);
    if (answers.empty()) return Answer::Default;
    Answer a = answers.front();
    answers.pop_front();
    if (onRetry && a == Answer::Retry) onRetry();
    return a;
  }
  Value launchSubstitute(ErrorRecord& record) override {
    launched.push_back(record);
    if (substitutes.empty()) return Value();
    Value v = substitutes.front();
    substitutes.pop_front();
    return v;
  }
  bool ending() const override { return isEnding; }

  std::vector<ErrorRecord> launched;
  std::deque<Answer> answers;
  std::deque<Value> substitutes;
  std::function<void()> onRetry;  // runs before a Retry answer is returned
  bool isEnding = false;
};

}  // namespace vorlix::testing
