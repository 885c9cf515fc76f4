#pragma once
// Stand-ins for torch, WhisperX and Demucs that the add-on's real script can import: each call is
// logged as a JSON line to $MORV_TEST_LOG, and the libraries' chatter is printed as theirs is.

#include <filesystem>
#include <string>

#include "tests/support/scoped_env.hpp"

namespace testing_support {

/// The Python interpreter the tests run the add-on's script with; empty when there is none.
inline std::filesystem::path test_python() {
    std::filesystem::path python = "/usr/bin/python3";
    return std::filesystem::exists(python) ? python : std::filesystem::path();
}

/// Writes the stand-in packages into `folder`, for PYTHONPATH.
inline void write_fake_addon_modules(const std::filesystem::path& folder) {
    write_file(folder / "torch" / "__init__.py", R"py(
class cuda:
    @staticmethod
    def is_available():
        return False
)py");
    write_file(folder / "whisperx" / "__init__.py", R"py(
import json
import os


def _log(*args):
    with open(os.environ["MORV_TEST_LOG"], "a") as log:
        log.write(json.dumps(list(args)) + "\n")


class _Scalar:
    # Like a NumPy number: JSON does not know it, .item() gives the plain value.
    def __init__(self, value):
        self.value = value

    def item(self):
        return self.value


def load_audio(path):
    print("whisperx: reading", path)
    if not os.path.exists(path):
        raise FileNotFoundError("no such file: " + path)
    _log("load_audio", path)
    return "AUDIO"


class _Model:
    def transcribe(self, audio, batch_size):
        print("whisperx: transcribing")
        _log("transcribe", audio, batch_size)
        return {"language": "en", "segments": [{"start": 0.0, "end": 1.0, "text": "hi there"}]}


def load_model(name, device, compute_type=None, language=None):
    _log("load_model", name, device, compute_type, language)
    return _Model()


def load_align_model(language_code, device):
    _log("load_align_model", language_code, device)
    return "ALIGN", {"language": language_code}


def align(segments, model, metadata, audio, device, return_char_alignments=True):
    _log("align", segments, model, metadata, audio, device, return_char_alignments)
    words = [{"word": "hi", "start": _Scalar(0.25), "end": 0.4}, {"word": "there", "start": 0.5, "end": 1.0}]
    return {"segments": [{"start": 0.0, "end": 1.0, "text": "hi there", "words": words}], "word_segments": []}


def assign_word_speakers(turns, result, fill_nearest=False):
    _log("assign_word_speakers", turns, fill_nearest)
    for segment in result["segments"]:
        for word in segment["words"]:
            word["speaker"] = "SPEAKER_00"
    return result
)py");
    write_file(folder / "whisperx" / "diarize.py", R"py(
from whisperx import _log


class DiarizationPipeline:
    def __init__(self, model_name=None, token=None, device="cpu", cache_dir=None):
        _log("DiarizationPipeline", token, device)

    def __call__(self, audio, num_speakers=None, min_speakers=None, max_speakers=None):
        _log("diarize", audio, min_speakers, max_speakers)
        return "TURNS"
)py");
    write_file(folder / "demucs" / "__init__.py", "");
    write_file(folder / "demucs" / "pretrained.py", R"py(
from whisperx import _log


def get_model(name):
    print("demucs: fetching", name)
    _log("get_model", name)
)py");
    // MORV_TEST_STEMS: "none" writes no stem, "vocals" only the speech, "ffmpeg" real sound made
    // from the source with ffmpeg (printing a progress bar as Demucs does, and holding for
    // MORV_TEST_SEPARATE_HOLD seconds first, long enough to be paused); unset, two empty files.
    write_file(folder / "demucs" / "separate.py", R"py(
import os
import subprocess
import sys
import time

from whisperx import _log


def _stems_with_ffmpeg(source, folder):
    hold = float(os.environ.get("MORV_TEST_SEPARATE_HOLD", "0"))
    steps = 10
    for step in range(steps + 1):
        print("%3d%%|%s| %d/%d" % (step * 10, "#" * step + " " * (steps - step), step, steps))
        sys.stdout.flush()
        if step < steps:
            time.sleep(hold / steps)
    for name, sound in (("vocals.wav", "volume=0.5"), ("no_vocals.wav", "highpass=f=200")):
        subprocess.run(["ffmpeg", "-y", "-nostdin", "-v", "error", "-i", source, "-af", sound,
                        os.path.join(folder, name)], check=True)


def main(opts=None):
    _log("separate", opts)
    print("demucs: separating")
    out, source = opts[-2], opts[-1]
    folder = os.path.join(out, "htdemucs", os.path.basename(source).rsplit(".", 1)[0])
    os.makedirs(folder, exist_ok=True)
    if os.environ.get("MORV_TEST_STEMS") == "ffmpeg":
        _stems_with_ffmpeg(source, folder)
    elif os.environ.get("MORV_TEST_STEMS") != "none":
        open(os.path.join(folder, "vocals.wav"), "w").close()
        if os.environ.get("MORV_TEST_STEMS") != "vocals":
            open(os.path.join(folder, "no_vocals.wav"), "w").close()
)py");
}

}  // namespace testing_support
