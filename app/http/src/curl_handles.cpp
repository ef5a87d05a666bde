#include "curl_handles.hpp"

#include <mutex>

namespace bv::http::detail {

bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  // Never cleaned up: other threads may still be in a transfer when the process ends.
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

}  // namespace bv::http::detail
