#pragma once
// Owned libcurl handles and the process-wide initialisation. No descriptor curl opens for us is
// inherited by a program this process starts (the restart after an update above all).

#include <curl/curl.h>

#include <memory>

namespace bv::http::detail {

// curl_global_init, once per process; false when it failed.
bool curl_ready();

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlTextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// A multi handle whose wake-up sockets are close-on-exec (null when curl could not make one).
Multi new_multi();

// CURLOPT_OPENSOCKETFUNCTION: the transfer's sockets, made close-on-exec from the start.
curl_socket_t open_close_on_exec_socket(void* unused, curlsocktype purpose, curl_sockaddr* address);

}  // namespace bv::http::detail
