/*
 * Carries the add-on's Python program as text inside the application and puts it on disk, where
 * the add-on's interpreter can run it. The program reads one JSON request line, looks its method
 * up in a table, and writes progress lines followed by one result or error line. It keeps the real
 * standard output for those lines and sends everything the libraries print to standard error, so
 * the reader of the answers is not disturbed. The result is turned into JSON inside the try block,
 * so a value that cannot be written becomes an error line and not a broken answer. Method names,
 * param keys and line fields must match what the C++ callers send and read.
 */
#include "core/addon/script.hpp"

#include <system_error>

#include "core/addon/install.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/read_file.hpp"

namespace core::addon {

namespace {

// Kept to the syntax of Python 3.11 as well as 3.12, so that any interpreter a developer has at
// hand can check it.
constexpr std::string_view script_text = R"py(
"""The offline add-on: WhisperX transcription and Demucs separation on this computer.

One request line arrives on standard input; the answers go to standard output, one JSON object a
line: progress lines, then exactly one result or error line.
"""

import gc
import json
import os
import sys

# Standard output carries protocol lines only. Everything the libraries print goes to standard
# error, where the application keeps it for its messages.
_protocol = sys.stdout
sys.stdout = sys.stderr

WHISPER_MODEL = "large-v3-turbo"
DEMUCS_MODEL = "htdemucs"


def _plain(value):
    # Library results may hold NumPy scalars, which the JSON writer does not know.
    if hasattr(value, "item"):
        return value.item()
    if hasattr(value, "tolist"):
        return value.tolist()
    raise TypeError("Object of type " + type(value).__name__ + " is not JSON serializable")


def send(line):
    text = json.dumps(line, default=_plain)
    _protocol.write(text + "\n")
    _protocol.flush()


def progress(fraction, note):
    send({"type": "progress", "fraction": fraction, "note": note})


def pick_device():
    import torch

    return "cuda" if torch.cuda.is_available() else "cpu"


def prepare(params):
    import whisperx

    progress(0.1, "Downloading the WhisperX model")
    whisperx.load_model(WHISPER_MODEL, "cpu", compute_type="int8")
    progress(0.8, "Downloading the Demucs model")
    from demucs.pretrained import get_model

    get_model(DEMUCS_MODEL)
    return {}


def transcribe(params):
    import whisperx

    device = pick_device()
    progress(0.02, "Loading WhisperX")
    audio = whisperx.load_audio(params["audio"])
    compute_type = "float16" if device == "cuda" else "int8"
    model = whisperx.load_model(WHISPER_MODEL, device, compute_type=compute_type, language=params.get("language"))

    progress(0.1, "Transcribing on this computer")
    result = model.transcribe(audio, batch_size=8)
    language = result["language"]
    del model
    gc.collect()
    if device == "cuda":
        import torch

        torch.cuda.empty_cache()

    progress(0.6, "Lining up each word with the sound")
    align_model, metadata = whisperx.load_align_model(language_code=language, device=device)
    aligned = whisperx.align(
        result["segments"], align_model, metadata, audio, device, return_char_alignments=False
    )

    token = params.get("hf_token")
    if token:
        progress(0.75, "Telling the speakers apart")
        from whisperx.diarize import DiarizationPipeline

        speakers = params.get("speakers")
        pipeline = DiarizationPipeline(token=token, device=device)
        turns = pipeline(audio, min_speakers=speakers, max_speakers=speakers)
        aligned = whisperx.assign_word_speakers(turns, aligned, fill_nearest=True)

    return {"language": language, "segments": aligned["segments"]}


def separate(params):
    import demucs.separate

    device = pick_device()
    source = params["input"]
    out = params["out"]
    progress(0.05, "Separating speech from music. This takes a while on a CPU")
    demucs.separate.main(
        ["--two-stems=vocals", "-n", DEMUCS_MODEL, "-d", device, "-o", out, source]
    )
    # Demucs names the folder after the input's file name without its last extension.
    track = os.path.basename(source).rsplit(".", 1)[0]
    folder = os.path.join(out, DEMUCS_MODEL, track)
    return {
        "vocals": os.path.join(folder, "vocals.wav"),
        "rest": os.path.join(folder, "no_vocals.wav"),
    }


METHODS = {"prepare": prepare, "transcribe": transcribe, "separate": separate}


def main():
    try:
        request = json.loads(sys.stdin.readline())
        method = request.get("method")
        if not isinstance(method, str) or method not in METHODS:
            send({"type": "error", "message": "The add-on has no method " + repr(method) + "."})
            return
        value = METHODS[method](request.get("params") or {})
        text = json.dumps({"type": "result", "value": value}, default=_plain)
    except Exception as error:
        send({"type": "error", "message": type(error).__name__ + ": " + str(error)})
        return
    _protocol.write(text + "\n")
    _protocol.flush()


if __name__ == "__main__":
    main()
)py";

}  // namespace

// Drops the line break that follows the opening of the raw string, so the file starts directly
// with the docstring. The view points at a constant and stays valid for the whole life of the
// program.
std::string_view addon_script() { return script_text.substr(1); }

// Called before each start of the script, at install time and for every later run. A copy left by
// another build of the application, or changed by hand, is therefore replaced before Python is
// given it.
Result<std::filesystem::path> write_addon_script() {
    // Lies beside the environment and not inside it, so making the environment again does not
    // touch the script.
    std::filesystem::path target = addon_dir() / "addons.py";
    // Another run may be reading the script this moment: leave an identical copy alone, and
    // replace a different one whole, never rewrite it in place.
    // A file larger than the script is not read: it differs anyway.
    const library::FileLimit script_limit{addon_script().size(), "the add-on's script"};
    // Compares the whole content, byte for byte, so even a change that keeps the length is
    // noticed. A missing file, one over the limit and one that cannot be read all fail this test
    // in the same way and lead on to the write; the read error itself is not reported, because the
    // write shows whether the folder can be used.
    if (auto have = library::read_whole_file(target, script_limit); have && *have == addon_script())
        return target;
    // A failed write ends the run before Python starts, so an outdated script is not run in place
    // of the current one.
    if (auto written = library::write_atomic(target, addon_script()); !written) return fail(std::move(written).error());
    // Both ways out give the same path, so the caller need not know whether anything was written.
    return target;
}

}  // namespace core::addon
