/*
 * Copies libssh's attribute record field by field, testing the flag for each group first, so that
 * a value the server left out stays unset instead of reading as zero.
 */
#include "ssh/libssh_attributes.h"

namespace prellix {

SftpFileAttributes attributesFrom(const sftp_attributes_struct& raw) {
  SftpFileAttributes attributes;
  if (raw.flags & SSH_FILEXFER_ATTR_SIZE) attributes.size = raw.size;
  if (raw.flags & SSH_FILEXFER_ATTR_PERMISSIONS) attributes.permissions = raw.permissions;
  if (raw.flags & SSH_FILEXFER_ATTR_ACMODTIME) {
    // Protocol version 3 carries both times as unsigned 32-bit seconds.
    attributes.accessTime = std::int64_t(raw.atime);
    attributes.modifiedTime = std::int64_t(raw.mtime);
  }
  // One flag covers both ids.
  if (raw.flags & SSH_FILEXFER_ATTR_UIDGID) {
    attributes.uid = raw.uid;
    attributes.gid = raw.gid;
  }
  return attributes;
}

}  // namespace prellix
