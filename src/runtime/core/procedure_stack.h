// ProcStack: the procedures and operations that are running, innermost last,
// each with its current line; steps and the keyboard poll.
//
// Call traces are read from here. An operation of the run time pushes a frame
// of its own with line 0 (FrameGuard) for the time from its call to its
// return: naming it and fetching its arguments are steps of its caller, so a
// poll or an error there shows the caller's line. A condition shows as "(b)"
// followed by the procedure that defined it, at the line where it was defined.
//
// Frames left because an exception passes through them are copied first: the
// stack as it stood where the exception began stays readable after the
// unwinding (restoreUnwound), for a report made there, such as running out of
// memory. The copy is made into room reserved by push, without allocating.
//
// step() is the cost of one elementary operation of the procedure: it only
// counts down, and every 65,536 steps (and at the first) calls the poll hook,
// which looks at the keyboard. No system call per step.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace vorlix {

struct Frame {
  const char* name;        // procedure or operation name
  const char* module;      // source module, "" when not known
  int line;                // current line (0 for operations of the run time)
  bool condition = false;  // a condition being evaluated: shown as "(b)" + name
  size_t memvarMark = 0;   // private memory variables created below this frame
};

class ProcStack {
 public:
  static constexpr uint32_t kPollInterval = 65536;

  void setPollHook(std::function<void()> hook) { poll_ = std::move(hook); }

  void push(const char* name, const char* module = "", int line = 0, bool condition = false) {
    unwound_.reserve(frames_.size() + 1);
    unwound_.clear();
    frames_.push_back(Frame{name, module, line, condition, 0});
  }
  void pop() {
    unwound_.clear();
    frames_.pop_back();
  }
  // A frame left by an exception: the first of an unwinding keeps the whole
  // stack as it stood where the exception was thrown.
  void popUnwinding() noexcept {
    if (unwound_.empty()) unwound_.assign(frames_.begin(), frames_.end());
    frames_.pop_back();
  }
  // Puts back the frames the last unwinding left, when no frame was pushed or
  // left normally since: the trace of where the exception was thrown.
  void restoreUnwound() {
    if (!unwound_.empty()) frames_.swap(unwound_);
    unwound_.clear();
  }
  void setLine(int line) { frames_.back().line = line; }
  Frame& top() { return frames_.back(); }
  bool empty() const { return frames_.empty(); }
  const std::vector<Frame>& frames() const { return frames_; }

  void step() {
    ++made_;
    if (--countdown_ == 0) {
      countdown_ = kPollInterval;
      if (poll_) poll_();
    }
  }
  // The next step polls (for tests and diagnostics).
  void resetPoll() { countdown_ = 1; }
  // Steps made since the start, for checking what a statement made.
  uint64_t made() const { return made_; }
  // The steps up to and including the next one that polls (at least 1).
  uint32_t stepsToPoll() const { return countdown_; }
  // n steps at once, n below stepsToPoll(): steps that no poll falls among,
  // for work whose steps are counted without being made one by one.
  void skipSteps(uint32_t n) {
    countdown_ -= n;
    made_ += n;
  }
  // n steps, as n calls of step() make them: the polls among them included.
  void steps(uint64_t n) {
    while (n >= countdown_) {
      n -= countdown_;
      made_ += countdown_ - 1;
      countdown_ = 1;
      step();
    }
    countdown_ -= static_cast<uint32_t>(n);
    made_ += n;
  }

  // The name a trace shows for a frame: "(b)VORLIX" for a condition.
  static std::string displayName(const Frame& f);

 private:
  std::vector<Frame> frames_;
  std::vector<Frame> unwound_;  // the stack where the last unwinding began
  uint32_t countdown_ = 1;
  uint64_t made_ = 0;
  std::function<void()> poll_;
};

// Pushes a frame for the lifetime of a scope; a scope left by an exception
// leaves its frame by popUnwinding.
class FrameGuard {
 public:
  FrameGuard(ProcStack& stack, const char* name, const char* module = "", int line = 0,
             bool condition = false)
      : stack_(stack), exceptions_(std::uncaught_exceptions()) {
    stack_.push(name, module, line, condition);
  }
  ~FrameGuard() {
    if (std::uncaught_exceptions() > exceptions_)
      stack_.popUnwinding();
    else
      stack_.pop();
  }
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;

 private:
  ProcStack& stack_;
  int exceptions_;  // exceptions in flight when the scope began
};

}  // namespace vorlix
