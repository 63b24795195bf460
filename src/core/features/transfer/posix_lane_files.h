#pragma once

#include <memory>

#include "ssh/sftp_lane_jobs.h"

namespace prellix {

// The local files of lane jobs as plain POSIX calls on the lane's thread,
// failing with the sentences the user sees ("Cannot write <path>: <reason>").
class PosixLaneFiles : public LaneLocalFiles {
 public:
  // The one instance every job shares; it holds no state.
  static std::shared_ptr<const LaneLocalFiles> shared();

  void writeWhole(const std::string& path, const Bytes& bytes,
                  std::uint32_t createPermissions) const override;
  bool readWhole(const std::string& path, std::uint64_t limit, Bytes& bytes) const override;
  void writeAt(int fd, const std::uint8_t* data, std::size_t length, std::uint64_t offset) const override;
  std::size_t readAt(int fd, std::uint8_t* into, std::size_t length, std::uint64_t offset) const override;
};

}  // namespace prellix
