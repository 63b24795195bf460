#pragma once

#include <libssh/sftp.h>

#include "ssh/sftp_file_attributes.h"

namespace prellix {

// Our view of libssh's attribute record: only what the server actually sent
// (by the record's flags) is set.
SftpFileAttributes attributesFrom(const sftp_attributes_struct& raw);

}  // namespace prellix
