#pragma once
// The page of ui/ as the build packed it into the program.

#include "bv/app/assets/asset_table.hpp"

namespace bv::app::page {

const assets::AssetTable& embedded_page();

}  // namespace bv::app::page
