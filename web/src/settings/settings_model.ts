// What the settings screen derives from its records: the price rows' wording, the rates after
// a price is typed, a signed-in site's line and a helper program's detail text.

import type { PriceRow, Settings, ToolStatus } from "../lib/types";

/** Names a price's unit, in full for the hidden label and short after the input. */
export function unitWords(unit: string): { long: string; short: string } {
  switch (unit) {
    case "audio_hour":
      return { long: "hour of audio", short: "hour" };
    case "picture":
      return { long: "picture", short: "picture" };
    default:
      return { long: "million characters", short: "million characters" };
  }
}

/** Gives the price a row's input shows: the user's own rate when there is one, else the listed one. */
export function shownPrice(row: PriceRow, rates: Settings["rates"]): number {
  const own = rates[row.engine];
  return own !== undefined && own !== null ? own : row.usd;
}

/**
 * Says why a typed price cannot be kept, or gives null when it can. An empty field can (it
 * removes the own rate); `badInput` is the field's own word that what was typed is no number.
 */
export function priceError(typed: string, badInput = false): string | null {
  if (badInput) return priceNotANumber;
  if (typed.trim() === "") return null;
  const value = Number(typed);
  if (!Number.isFinite(value)) return priceNotANumber;
  if (value < 0) return "A price cannot be negative.";
  return null;
}

const priceNotANumber = "Type the price as a number of dollars, such as 0.25.";

/**
 * Gives the rates after a price input is left: an empty field, or the listed price typed back,
 * removes the user's own rate; any other number becomes it.
 */
export function ratesAfterEdit(rates: Settings["rates"], row: PriceRow, typed: string): Settings["rates"] {
  const next = { ...rates };
  const value = Number(typed);
  if (typed.trim() === "" || !Number.isFinite(value) || value === row.usd) delete next[row.engine];
  else next[row.engine] = value;
  return next;
}

/** Gives a signed-in site's line, and the same text before its first web scheme was taken out. */
export function siteLine(email: string, url: string): { text: string; title: string } {
  const title = `${email} · ${url}`;
  return { text: title.replace(/https?:\/\//, ""), title };
}

export const toolNoteNewest = "Already the newest";
export const toolNoteUpdated = "Updated";

/** Gives what the long run of Install or Update is doing, for the note under the helper programs while it lasts. */
export function toolBusyNote(name: string, update: boolean): string {
  if (name === "yt-dlp")
    return update ? "uv is updating your own copy of yt-dlp in ~/.local/bin…" : "uv is installing the newest yt-dlp for you alone, into ~/.local/bin…";
  return `PackageKit is ${update ? "updating" : "installing"} the ffmpeg package, which holds ffmpeg and ffprobe. If the desktop asks for your password, that window is the system's own: this app never asks for it.`;
}

/** Gives a helper program's detail text: what it is doing, or its version and the note of its last update. */
export function toolDetail(tool: ToolStatus, busy: boolean, note: string | undefined): string {
  if (busy) return tool.path ? "Updating. This can take a few minutes…" : "Installing. This can take a few minutes…";
  return [tool.version ?? "Not found on this computer", note ?? ""].filter((part) => part !== "").join(" · ");
}
