#pragma once

#include <vector>

#include "features/transfer/remote_side.h"
#include "ssh/sftp_file_attributes.h"

namespace prellix {

// A folder's entries as the executors walk them: folders first, then by
// name, so that a folder's files are tried in a predictable order.
std::vector<RemoteEntry> remoteEntriesOf(std::vector<SftpDirectoryEntry> raw);

}  // namespace prellix
