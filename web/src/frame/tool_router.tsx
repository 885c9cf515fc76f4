// Shows the screen of a tool route, or the placeholder of a tool whose screen is not built yet.

import type { ComponentType } from "react";
import { toolById, type ToolId, type ToolScreenProps } from "../lib/tools";
import { TranscribeScreen } from "../transcribe/transcribe_screen";
import { DownloadScreen } from "../download/download_screen";
import { TranslateScreen } from "../translate/translate_screen";
import { CombineScreen } from "../combine/combine_screen";
import { VoiceScreen } from "../voice/voice_screen";
import { PosterScreen } from "../poster/poster_screen";
import { SplitScreen } from "../split/split_screen";
import { PublishScreen } from "../publish/publish_screen";

// The screens, by tool. Transcribe, voice, translate and combine take files dropped on the
// window and are handed `dragging`; the others are not.
const screens: Partial<Record<ToolId, ComponentType<ToolScreenProps>>> = {
  transcribe: TranscribeScreen,
  download: DownloadScreen,
  translate: TranslateScreen,
  combine: CombineScreen,
  voice: VoiceScreen,
  poster: PosterScreen,
  split: SplitScreen,
  publish: PublishScreen,
};
const takesDrops = new Set<ToolId>(["transcribe", "voice", "translate", "combine"]);

/** The placeholder of a screen that is not built yet. */
export function ToolEmpty({ n, name, note }: { n?: number; name: string; note?: string }) {
  return (
    <main className="tool-empty">
      {n !== undefined ? <span className="num num-lg">{n}</span> : null}
      <h1>{name}</h1>
      {note ? <p className="lead">{note}</p> : null}
      <p className="note">This tool is not built yet.</p>
    </main>
  );
}

export function ToolRouter({ tool, dragging }: { tool: ToolId; dragging: boolean }) {
  const entry = toolById(tool);
  const Screen = screens[tool];
  if (!Screen || !entry) return <ToolEmpty n={entry?.n} name={entry?.name ?? tool} note={entry?.note} />;
  // Keyed by tool so that a screen is shown afresh whenever its route is entered.
  return <Screen key={tool} dragging={takesDrops.has(tool) ? dragging : false} />;
}
