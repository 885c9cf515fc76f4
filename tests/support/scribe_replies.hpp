#pragma once
// A reply of ElevenLabs' speech-to-text as the tests replay it or have a mock vendor answer it.

namespace testing_support {

// Two speakers, spacing items, a 51 ms overlap, a word heard with confidence 0.25, sentence ends.
inline constexpr const char* scribe_reply = R"({"language_code":"eng","words":[
  {"text":"Hello","type":"word","start":0.0,"end":0.4,"speaker_id":"speaker_0","logprob":0},
  {"text":" ","type":"spacing"},
  {"text":"there.","type":"word","start":0.45,"end":0.9,"speaker_id":"speaker_0","logprob":0},
  {"text":" ","type":"spacing"},
  {"text":"Hi","type":"word","start":0.849,"end":1.3,"speaker_id":"speaker_1","logprob":-1.3862943611198906},
  {"text":" ","type":"spacing"},
  {"text":"again!","type":"word","start":1.35,"end":1.6,"speaker_id":"speaker_1","logprob":0},
  {"text":" ","type":"spacing"},
  {"text":"Bye.","type":"word","start":1.7,"end":2.0,"speaker_id":"speaker_0"}]})";

}  // namespace testing_support
