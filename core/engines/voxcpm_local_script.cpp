/*
 * Holds the Python worker as one constant text. The script keeps the real standard output for its
 * answers and points sys.stdout at standard error before any library is imported, so text printed
 * through it cannot break the line protocol. Once the model has loaded, each request is parsed,
 * generated, clipped to 16-bit mono and written before the next line is read. Done is sent only
 * after the WAV file is closed, so a reader of that answer finds it complete. A sample of 0.5
 * becomes 16383, and one of 1.5 is clipped to 32767. End of input ends the loop and with it the
 * worker.
 */
#include "core/engines/voxcpm_local.hpp"

namespace core::engines {

namespace {

// Written out unchanged as voxcpm_local.py at every start of the worker.
constexpr std::string_view script = R"PY(# The local VoxCPM2 worker of Morvell. The application writes this file anew at every start and
# runs it with the engine's own Python; it loads the model once, then answers one request at a time.
#
# Requests, one per line on standard input: a JSON object with the keys clip (a path or null),
# description (text or null), id (an unsigned integer), out (a path) and text.
# Answers, one per line on standard output:
#   {"type": "ready"}                           once, when the model has loaded
#   {"type": "done", "id": id}                  the line was spoken and the WAV file written at out
#   {"type": "error", "id": id, "message": m}   this request failed (id null when the line was
#                                                not a JSON object); the next line is read
#   {"type": "error", "message": m}             loading failed ("VoxCPM2 could not start: ..."),
#                                                and the worker exits with status 1
# Everything the libraries print goes to standard error, which the application keeps as a log.
import json
import sys
import wave

answers = sys.stdout
sys.stdout = sys.stderr


def answer(message):
    answers.write(json.dumps(message) + "\n")
    answers.flush()


try:
    import numpy
    from voxcpm import VoxCPM

    tts_model = VoxCPM.from_pretrained("openbmb/VoxCPM2", load_denoiser=False)
except Exception as error:
    answer({"type": "error", "message": "VoxCPM2 could not start: " + str(error)})
    sys.exit(1)

answer({"type": "ready"})

requests = open(sys.stdin.fileno(), "r", encoding="utf-8", newline="\n", closefd=False)
while True:
    line = requests.readline()
    if not line:
        break
    request_id = None
    try:
        request = json.loads(line)
        if not isinstance(request, dict):
            raise ValueError("the request is not a JSON object")
        request_id = request.get("id")
        text = request["text"]
        description = request.get("description")
        if isinstance(description, str) and description:
            text = "(" + description + ")" + text
        samples = tts_model.generate(
            text=text,
            reference_wav_path=request.get("clip"),
            cfg_value=2.0,
            inference_timesteps=10,
        )
        pcm = (numpy.clip(numpy.asarray(samples, dtype=numpy.float64), -1.0, 1.0) * 32767).astype("<i2")
        with wave.open(request["out"], "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(int(tts_model.sample_rate))
            out.writeframes(pcm.tobytes())
        answer({"type": "done", "id": request_id})
    except Exception as error:
        answer({"type": "error", "id": request_id, "message": str(error)})
)PY";

}  // namespace

// The view refers to static storage, so it stays valid for the whole run of the program. The
// script spells out the model's name itself: a change to voxcpm_local_model must be made in the
// text too, or the worker would load another model than the one installed.
std::string_view voxcpm_local_script() { return script; }

}  // namespace core::engines
