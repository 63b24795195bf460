#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace prellix::archive {

// Owning handles for libarchive objects, so that each is freed whatever
// throws after it was made (a constructor that fails half way included).
struct ArchiveReadFree {
  void operator()(::archive* handle) const { archive_read_free(handle); }
};
struct ArchiveWriteFree {
  void operator()(::archive* handle) const { archive_write_free(handle); }
};
struct ArchiveEntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using ArchiveReadHandle = std::unique_ptr<::archive, ArchiveReadFree>;
using ArchiveWriteHandle = std::unique_ptr<::archive, ArchiveWriteFree>;
using ArchiveEntryHandle = std::unique_ptr<archive_entry, ArchiveEntryFree>;

}  // namespace prellix::archive
