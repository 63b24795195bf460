#!/bin/sh
# libssh's headers and types appear only in src/core/ssh: every other area
# reaches a server through the ssh area's own interfaces.
source_dir=${PRELLIX_SOURCE_DIR:?}
found=$(grep -rlE '#include <libssh/|\b(ssh_session|ssh_channel|sftp_session|sftp_file|sftp_attributes)\b' \
  --include='*.h' --include='*.cc' "$source_dir/src" "$source_dir/runner" | grep -v "^$source_dir/src/core/ssh/")
if [ -n "$found" ]; then
  echo "libssh used outside src/core/ssh:"
  echo "$found"
  exit 1
fi
