#include "fuzz/FuzzCheck.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qxfuzz {

namespace {

int errorOutput = STDERR_FILENO;

}  // namespace

void KeepErrorOutput() {
  const int copy = dup(STDERR_FILENO);
  if (copy >= 0) errorOutput = copy;
}

void Fail(const char* file, int line, const char* what) {
  dprintf(errorOutput, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace qxfuzz
