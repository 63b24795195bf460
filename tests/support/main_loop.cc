#include "support/main_loop.h"

#include <gtest/gtest.h>

namespace prellix::test {

void pumpUntil(const std::function<bool()>& pred, int timeoutMs) {
  if (!runMainLoopUntil(pred, timeoutMs))
    ADD_FAILURE() << "condition not reached within " << timeoutMs << " ms";
}

}  // namespace prellix::test
