#pragma once
// What the voice engines share across the jobs of one application: the remote VoxCPM2 engine's
// uploaded samples behind their lock, and the local engine's worker with its locks. The
// application holds one and hands it to every voice job.

#include "core/engines/voxcpm.hpp"
#include "core/engines/voxcpm_local.hpp"

namespace core::engines {

struct VoiceEngineState {
    VoxcpmUploads uploads;
    VoxcpmLocal local;
};

}  // namespace core::engines
