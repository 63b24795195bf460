#pragma once

#include <string>

#include "features/transfer/transfer_event.h"

namespace prellix::test {

// The event the explorer sends for one transfer between the local side
// ("__local__") and server, or within server.
inline AddTransferTaskEvent transferEvent(TransferType type, std::string source, std::string target,
                                          bool isDirectory, const std::string& server) {
  AddTransferTaskEvent event;
  event.type = type;
  event.sourcePath = std::move(source);
  event.targetPath = std::move(target);
  event.sourceServerId = type == TransferType::localToSftp ? "__local__" : server;
  event.targetServerId = type == TransferType::sftpToLocal ? "__local__" : server;
  event.sourceTabId = "source-tab";
  event.targetTabId = "target-tab";
  event.isDirectory = isDirectory;
  return event;
}

}  // namespace prellix::test
