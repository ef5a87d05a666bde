#pragma once
// The labels of found devices, in the order found: what a listing test compares.

#include <string>
#include <vector>

#include "bv/core/device.hpp"

namespace bv::transport::testing {

inline std::vector<std::string> labels(const std::vector<core::DiscoveredDevice>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.label);
  return out;
}

}  // namespace bv::transport::testing
