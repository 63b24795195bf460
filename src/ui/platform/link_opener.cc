/*
 * Passes the address and error string to the runner's opener and returns its answer.
 */
#include "platform/link_opener.h"

namespace prellix {

bool LinkOpener::open(const std::string& uri, std::string& error) {
  return native_.open(uri, error);
}

}  // namespace prellix
