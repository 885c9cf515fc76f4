// The API-key slots that have a card, and what a key check's answer means to the user.

import type { KeyCheck, KeyId } from "../lib/types";

export interface KeyInfo {
  engine: string;
  label: string;
  usedBy: string;
  help: string;
}

export type CardKeyId = Exclude<KeyId, "orvanta_max" | "telmaro_drama">;

export const keyInfo: Record<CardKeyId, KeyInfo> = {
  elevenlabs: { engine: "Scribe v2", label: "ElevenLabs API key", usedBy: "2 Transcribe", help: "https://elevenlabs.io/app/settings/api-keys" },
  assemblyai: { engine: "AssemblyAI", label: "AssemblyAI API key", usedBy: "2 Transcribe", help: "https://www.assemblyai.com/dashboard/api-keys" },
  gemini: { engine: "Gemini", label: "Google AI Studio API key", usedBy: "2 Transcribe and 3 Translate", help: "https://aistudio.google.com/apikey" },
  azure_speech: {
    engine: "Azure Speech",
    label: "Azure Speech resource key",
    usedBy: "4 Voice",
    help: "https://portal.azure.com/#view/Microsoft_Azure_ProjectOxford/CognitiveServicesHub/~/SpeechServices",
  },
  kiri: { engine: "Kiri TTS", label: "Kiri TTS API key", usedBy: "4 Voice", help: "https://kiritts.com/dashboard/api" },
  openai: { engine: "OpenAI images", label: "OpenAI API key", usedBy: "7 Poster", help: "https://platform.openai.com/api-keys" },
  huggingface: { engine: "WhisperX speakers", label: "Hugging Face token", usedBy: "Offline add-on", help: "https://huggingface.co/settings/tokens" },
};

export type ChipTone = "ok" | "warn" | "error";

export const keyCheckTexts: Record<KeyCheck, { tone: ChipTone; chip: string; note: string }> = {
  valid: { tone: "ok", chip: "Key works", note: "The engine accepted the key." },
  invalid: { tone: "error", chip: "Key not accepted", note: "The engine did not accept this key. Paste it again, or make a new one." },
  unknown: { tone: "ok", chip: "Key saved", note: "Saved. It could not be checked right now; it is tried on the first run." },
};

/** Whether an error names a key: the word "key" on its own, in any case ("keys" or "monkey" do not count). */
export function mentionsKey(error: string | null | undefined): boolean {
  return /(^|[^\p{L}\p{N}_])key($|[^\p{L}\p{N}_])/iu.test(error ?? "");
}
