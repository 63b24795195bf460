#include "support/main_loop.h"

#include <gtest/gtest.h>

namespace prellix::test {

void pumpUntil(const std::function<bool()>& pred, int timeoutMs, std::source_location where) {
  if (!runMainLoopUntil(pred, timeoutMs))
    ADD_FAILURE_AT(where.file_name(), int(where.line())) << "condition not reached within " << timeoutMs << " ms";
}

}  // namespace prellix::test
