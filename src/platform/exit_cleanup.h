// The cleanups every way out of the process runs: a normal exit, a signal
// that ends the process, a processor fault and an unrecoverable error. A part
// of the program that leaves something behind when the process ends without
// unwinding (the export form's temporary file) registers its cleanup here
// once, so the paths out need not know it by name.
//
// Contract:
// - addExitCleanup(f) registers f; registering the same f again does
//   nothing. At most kMaxExitCleanups functions; more is a programming error
//   reported by returning false.
// - runExitCleanups() calls every registered function once per call, in the
//   order of registration. It is async-signal-safe (lock-free atomics only),
//   so signal and fault handlers call it; each cleanup must be so too and
//   must be safe to run more than once.
#pragma once

namespace vorlix {

constexpr int kMaxExitCleanups = 8;

bool addExitCleanup(void (*cleanup)() noexcept);
void runExitCleanups() noexcept;

}  // namespace vorlix
