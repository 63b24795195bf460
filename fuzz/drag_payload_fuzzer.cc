// Drag payload bytes of any content (another window, another program under
// our drag target): a payload decoded once encodes and decodes to itself,
// and file names of any bytes encode without failing. The same input also
// runs as a list of URIs dropped by a file manager.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "features/explorer/files/drag_payload_codec.h"

namespace {

using namespace prellix;
namespace codec = prellix::drag_payload_codec;

void check(bool holds) {
  if (!holds) std::abort();
}

bool sameFiles(const std::vector<SftpFileModel>& a, const std::vector<SftpFileModel>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i]) || a[i].permissions != b[i].permissions) return false;
  }
  return true;
}

// What the encoding keeps: the files of a remote drag, the paths of a local one.
void checkSame(const DragPayload& a, const DragPayload& b) {
  check(a.type == b.type && a.tabId == b.tabId && a.serverId == b.serverId);
  if (a.type == DragPayload::kLocal) {
    check(a.paths == b.paths);
  } else {
    check(sameFiles(a.files, b.files));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto payload = codec::decode(bytes)) {
    const auto again = codec::decode(codec::encode(*payload));
    check(again.has_value());
    checkSame(*payload, *again);
  }

  // A remote entry whose name and path are the input's bytes, as a server
  // may list them.
  const std::string text(bytes);
  SftpFileModel file(text, "/" + text, std::int64_t(size), std::nullopt, size % 2 == 0, "rwxr-xr-x");
  const DragPayload remote = DragPayload::remote("tab", "server", file);
  const auto remoteBack = codec::decode(codec::encode(remote));
  check(remoteBack.has_value());
  checkSame(remote, *remoteBack);
  const DragPayload local = DragPayload::local({text, "/plain"});
  const auto localBack = codec::decode(codec::encode(local));
  check(localBack.has_value());
  checkSame(local, *localBack);

  std::vector<std::string> uris;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    uris.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const codec::UriDrop drop = codec::fromUris(uris);
  check(drop.paths.size() + drop.refused.size() <= uris.size());
  return 0;
}
