// A link at a distance for benchmarks: relays every connection made to
// 127.0.0.1:LISTEN_PORT to 127.0.0.1:TARGET_PORT, holding each chunk half the
// round trip in each direction (no bandwidth limit, no loss). Prints the port
// it listens on as "port=N" and runs until its standard input closes.
//
//   delay_line --target-port P --rtt-ms MS
#include "support/delay_line.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  int targetPort = 0;
  double rttMs = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--target-port") {
      targetPort = std::atoi(argv[i + 1]);
    } else if (option == "--rtt-ms") {
      rttMs = std::atof(argv[i + 1]);
    }
  }
  if (targetPort <= 0 || rttMs < 0) {
    std::fprintf(stderr, "usage: delay_line --target-port P --rtt-ms MS\n");
    return 2;
  }
  // Every chunk is a fresh allocation: freed memory is kept for the next
  // ones, or the line spends its time faulting pages in rather than relaying.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  prellix::test::DelayLine line(targetPort, std::chrono::microseconds(std::int64_t(rttMs * 1000)));
  std::printf("port=%d\n", line.port());
  std::fflush(stdout);
  char buffer[256];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
