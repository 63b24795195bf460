#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/file_model.h"
#include "ssh/sftp_file_attributes.h"

namespace prellix {

// Builds the shown listing of a remote folder while its entries arrive:
// folders first, then by Unicode-lower-cased name compared by UTF-16 code
// units; entries with equal keys keep the server's order. Every entry's sort
// key is made once, into one buffer, and each run of entries is sorted and
// merged with its elders as it is sealed (on the session's thread, while the
// server is still answering), so that little is left for the end. Used by one
// thread at a time.
class ListingBuilder {
 public:
  explicit ListingBuilder(std::string folder);

  // The entry as listDirectory shows it: path joined POSIX style, size 0 when
  // absent, modified empty when absent, isDirectory only from the folder type
  // bits, permissions as nine characters.
  void add(std::string_view name, const SftpFileAttributes& attributes);
  // Sorts the entries added since the last seal.
  void seal();
  std::size_t size() const { return files_.size(); }
  // What the entries added so far take in memory, about.
  std::size_t bytes() const { return bytes_; }
  // Every entry in order; the builder is left empty.
  std::vector<SftpFileModel> take();

  // The key names are compared by: lower-cased, written so that byte order is
  // the order of UTF-16 code units (each unit encoded on its own, as UTF-8
  // encodes a character). A name that is not UTF-8 has its bytes as units,
  // ASCII letters lowered. Appended to out.
  static void appendSortKey(std::string_view name, std::string& out);
  static std::string permissionText(std::uint32_t mode);

 private:
  bool before(std::uint32_t a, std::uint32_t b) const;
  std::size_t runLength(std::size_t run) const;
  void mergeLastTwo();

  std::string prefix_;  // the folder with one trailing slash
  std::vector<SftpFileModel> files_;
  std::vector<std::uint8_t> folders_;  // beside files_, so that comparing touches no entry
  std::string keys_;
  std::vector<std::size_t> keyEnds_;
  std::vector<std::uint32_t> order_;  // sealed runs, each sorted
  std::vector<std::size_t> runEnds_;
  std::size_t bytes_ = 0;
};

}  // namespace prellix
