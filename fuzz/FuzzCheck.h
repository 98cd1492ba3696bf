#ifndef QX_FUZZ_FUZZCHECK_H
#define QX_FUZZ_FUZZCHECK_H

// What the fuzz targets share: reporting a broken expectation.
//
// A target reports a broken expectation by aborting, which libFuzzer turns
// into a saved crashing input. The runs close the standard streams
// (-close_fd_mask=3) to silence what the code under test prints; libFuzzer and
// the sanitizers keep a copy of standard error for their reports, and so does
// this: the message of a failed check goes to the standard error the process
// started with.
namespace qxfuzz {

// Keeps a copy of standard error for Fail. Call from LLVMFuzzerInitialize,
// which libFuzzer runs before it closes the streams.
void KeepErrorOutput();

// Writes "file:line: check failed: what" and aborts.
[[noreturn]] void Fail(const char* file, int line, const char* what);

}  // namespace qxfuzz

#define QX_FUZZ_CHECK(condition)                                   \
  do {                                                             \
    if (!(condition)) qxfuzz::Fail(__FILE__, __LINE__, #condition); \
  } while (0)

#endif
