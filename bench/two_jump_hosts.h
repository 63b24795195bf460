#pragma once

#include <fstream>
#include <string>

#include "support/sshd_fixture.h"

namespace prellix::bench {

// A target sshd and two jump hosts on loopback that take the target's
// ed25519 test key, with the -J list that reaches the target through both.
struct TwoJumpHosts {
  test::SshdFixture target;
  test::SshdFixture first;
  test::SshdFixture second;
  std::string user;
  std::string jumps;

  TwoJumpHosts() : user(target.keyUser()) {
    std::string pub;
    {
      std::ifstream in(target.keyPath(test::TestKey::ed25519) + ".pub");
      std::getline(in, pub);
    }
    for (test::SshdFixture* hop : {&first, &second})
      std::ofstream(hop->tempDir() + "/authorized_keys", std::ios::app) << pub << "\n";
    jumps = user + "@127.0.0.1:" + std::to_string(first.port()) + "," + user +
            "@127.0.0.1:" + std::to_string(second.port());
  }
};

}  // namespace prellix::bench
