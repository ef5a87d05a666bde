/*
 * Rebuilds the fan output from a snapshot's percentages; the extra channels start at the third
 * place of fanOutputs.
 */
#include "bv/daemon/ui_snapshot.hpp"

namespace bv::daemon {

core::FanOutput UiSnapshot::fans() const {
  core::FanOutput out = core::FanOutput::from_percent(fanLeftPercent, fanRightPercent);
  for (std::size_t i = 0; i < out.extra.size(); ++i) {
    out.extra[i] = core::pct_to_permille(fanOutputs[i + 2]);
  }
  return out;
}

}  // namespace bv::daemon
