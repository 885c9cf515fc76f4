// The voice screen's command calls, each sending its arguments under the command's own keys.

import { callCommand } from "../lib/commands";
import type { AddonStatus, Draft, Estimate, Job, SexGuess, VoiceQuote, VoiceView } from "../lib/types";

export type SexGuessWith = "pitch" | "gemini";

export const voiceApi = {
  open: (dir: string) => callCommand<VoiceView | null>("voice_open", { dir }),
  /** `texts` holds only the changed cues, by cue number. */
  save: (dir: string, draft: Draft, texts: Record<string, string>) => callCommand<VoiceView | null>("voice_save", { dir, draft, texts }),
  guessSex: (dir: string, withWhat: SexGuessWith = "pitch", confirmedUsd: number | null = null) =>
    callCommand<Record<string, SexGuess>>("voice_guess_sex", { dir, with: withWhat, confirmedUsd }),
  sexQuote: (dir: string) => callCommand<Estimate | null>("voice_sex_quote", { dir }),
  keep: (dir: string) => callCommand<unknown>("voice_keep", { dir }),
  quote: (dir: string, draft: Draft) => callCommand<VoiceQuote>("voice_quote", { dir, draft }),
  start: (dir: string, draft: Draft, confirmed: number | null) =>
    callCommand<Job>("start_voice", { req: { dir, draft, confirmed_usd: confirmed } }),
  localStatus: () => callCommand<AddonStatus>("voxcpm_local_status"),
  localInstall: () => callCommand<AddonStatus>("voxcpm_local_install"),
  localUpdate: () => callCommand<AddonStatus>("voxcpm_local_update"),
};
