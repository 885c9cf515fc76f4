#pragma once
// What the voice engines share across the jobs of one application: the remote VoxCPM2 engine's
// uploaded samples behind their lock. The application holds one and hands it to every voice job.

#include "core/engines/voxcpm.hpp"

namespace core::engines {

struct VoiceEngineState {
    VoxcpmUploads uploads;
};

}  // namespace core::engines
