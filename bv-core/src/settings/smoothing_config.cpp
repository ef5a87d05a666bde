/*
 * Gives the display text for each smoothing preset.
 */
#include "bv/core/smoothing_config.hpp"

namespace bv::core {

const char* display_name(SmoothingPreset preset) {
  switch (preset) {
    case SmoothingPreset::off: return "Off";
    case SmoothingPreset::direct: return "Direct";
    case SmoothingPreset::low: return "Low";
    case SmoothingPreset::medium: return "Medium";
    case SmoothingPreset::high: return "High";
    case SmoothingPreset::advanced: return "Advanced";
  }
  // Reached only by a value outside the listed enumerators, such as one cast from an integer.
  return "Medium";
}

}  // namespace bv::core
