#pragma once
// The one order in which found controllers are presented.

#include <algorithm>
#include <vector>

#include "bv/core/device.hpp"

namespace bv::transport {

// Likely controllers first, then by label compared byte by byte; equal entries keep their order.
inline void sort_devices(std::vector<core::DiscoveredDevice>& devices) {
  std::ranges::stable_sort(devices, [](const core::DiscoveredDevice& a,
                                       const core::DiscoveredDevice& b) {
    if (a.likelyBorvane != b.likelyBorvane) return a.likelyBorvane;
    // std::string compares through char_traits<char>, which orders bytes as unsigned values.
    return a.label < b.label;
  });
}

}  // namespace bv::transport
