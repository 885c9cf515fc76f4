// The tools of the application: the five pipeline steps, then three tools of their own.

import { pageStorage, writeStored } from "./page_storage";

export type ToolId = "download" | "transcribe" | "translate" | "voice" | "combine" | "split" | "poster" | "publish";

export interface Tool {
  id: ToolId;
  n: number;
  name: string;
  input: string;
  output: string;
  note: string;
}

export const pipelineSteps: Tool[] = [
  { id: "download", n: 1, name: "Download", input: "YouTube · Facebook", output: ".mp4", note: "Save a video you own or may reuse." },
  { id: "transcribe", n: 2, name: "Transcribe", input: "video · audio", output: ".srt", note: "English or Chinese speech, each speaker labelled." },
  { id: "translate", n: 3, name: "Translate", input: ".srt", output: ".km.srt", note: "To Khmer. Timecodes and speakers stay." },
  { id: "voice", n: 4, name: "Voice", input: ".km.srt", output: ".wav", note: "One Khmer voice per speaker, timed to each cue." },
  { id: "combine", n: 5, name: "Combine", input: "video + .wav", output: ".mp4", note: "Khmer track over the film, music kept." },
];

export const allTools: Tool[] = [
  ...pipelineSteps,
  { id: "split", n: 6, name: "Split", input: "any video", output: "chunks", note: "Cut a video into parts of the minutes you set." },
  { id: "poster", n: 7, name: "Poster", input: "artwork", output: "poster · banner", note: "Redesign a film's artwork into a poster and a website banner." },
  {
    id: "publish",
    n: 8,
    name: "Publish",
    input: "episodes",
    output: "Orvanta Max · Telmaro",
    note: "Make a series on Orvanta Max or Telmaro Drama and upload its episodes.",
  },
];

/** Gives the tools shown as tabs and cards: every tool, less publish unless publishing is on. */
export function visibleTools(publishOn: boolean): Tool[] {
  return publishOn ? allTools : allTools.filter((tool) => tool.id !== "publish");
}

/** Finds the tool of an id, or null for an id that is no tool. */
export function toolById(id: string): Tool | null {
  return allTools.find((tool) => tool.id === id) ?? null;
}

/** Gives a tool's number and name ("2 Transcribe"), or "Imported" for an id that is no tool. */
export function toolLabel(id: string): string {
  const tool = toolById(id);
  return tool ? `${tool.n} ${tool.name}` : "Imported";
}

/** Tells whether a route names a tool screen. */
export function isToolRoute(route: string): route is ToolId {
  return toolById(route) !== null;
}

/** What the window hands every tool screen: whether files are being dragged over it. */
export interface ToolScreenProps {
  dragging: boolean;
}

/** The key under which a chosen Khmer cue is handed to the translate screen. */
export const focusCueKey = "translate.focusCue";

/** Hands cue `n` of the Khmer cue file at `srt` to the translate screen, which opens at it. */
export function handCueToTranslate(srt: string, n: number): void {
  // Without session storage Translate opens at its top.
  writeStored(pageStorage("session"), focusCueKey, JSON.stringify({ srt, n }));
}
