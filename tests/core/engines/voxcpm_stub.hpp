#pragma once
// A stand-in for the voxcpm package, with exactly the calls the local worker script makes, and an
// engine "installed" under the current HOME whose interpreter is Debian's python3 with it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/engines/voxcpm_local.hpp"
#include "tests/support/scoped_env.hpp"

namespace voxcpm_testing {

// The stand-in voxcpm package, with exactly the calls the worker script makes. Every load and
// every generate call is logged as a JSON line in MORV_TEST_LOG. Each byte of the text becomes
// 10 ms of a level that encodes it.
inline constexpr std::string_view stub_voxcpm = R"PY(import json, os, sys
import numpy


def log(entry):
    with open(os.environ["MORV_TEST_LOG"], "a") as f:
        f.write(json.dumps(entry) + "\n")


class VoxCPM:
    sample_rate = 16000

    @classmethod
    def from_pretrained(cls, name, load_denoiser=True):
        print("loading the stand-in model")
        log({"load": name, "load_denoiser": load_denoiser, "hf_home": os.environ.get("HF_HOME"),
             "offline": os.environ.get("HF_HUB_OFFLINE")})
        if os.environ.get("MORV_TEST_FAIL_LOAD"):
            raise RuntimeError("the model files are missing")
        return cls()

    def generate(self, text, reference_wav_path=None, cfg_value=None, inference_timesteps=None):
        print("generating")
        log({"text": text, "clip": reference_wav_path, "cfg": cfg_value, "steps": inference_timesteps})
        if "#fail" in text:
            raise RuntimeError("the stand-in refused")
        return numpy.repeat([b / 1000.0 for b in text.encode("utf-8")], 160)
)PY";

/// The WAV's samples back as the text the stand-in model was asked to speak: it writes 160
/// samples per byte of the text, the byte's value over a thousand.
inline std::string spoken_text(const std::string& wav) {
    std::string text;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2 * 160) {
        const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(wav[i]) |
                                                      (static_cast<unsigned char>(wav[i + 1]) << 8));
        text += static_cast<char>(static_cast<int>(sample / 32.767 + 0.5));
    }
    return text;
}

/// Marks the engine installed and makes its interpreter run /usr/bin/python3 with the stand-in
/// package (written under `root`) on its path.
inline void install_stub_engine(const std::filesystem::path& root) {
    using namespace core::engines;
    testing_support::write_file(voxcpm_local_marker_path(), std::string(voxcpm_local_marker_text));
    testing_support::write_file(root / "stub" / "voxcpm" / "__init__.py", std::string(stub_voxcpm));
    testing_support::write_program(voxcpm_local_python(),
                                   "PYTHONPATH=\"" + (root / "stub").string() + "\" exec /usr/bin/python3 \"$@\"\n");
}

}  // namespace voxcpm_testing
