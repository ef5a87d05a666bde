#pragma once
// Where heartbeat reports go: BORVANE_HEARTBEAT_URL when set (empty: nowhere), else the built-in
// https address. An address is used only when it parses, carries no user name, password, query
// or fragment (not even an empty one), and is https, or http to exactly localhost, 127.0.0.1 or
// [::1]. The accepted text is used as given.

#include <optional>
#include <string>
#include <string_view>

namespace bv::heartbeat {

inline constexpr const char* kEndpointVariable = "BORVANE_HEARTBEAT_URL";

std::string_view built_in_endpoint();

// The rule above for one address.
std::optional<std::string> usable_endpoint(std::string_view url);

// The endpoint from the environment (a value that is not UTF-8 counts as unset).
std::optional<std::string> endpoint_from_environment();

}  // namespace bv::heartbeat
