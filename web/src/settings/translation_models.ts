// The models the two translation engines ask for: which settings key holds each, and what a
// typed name does to the settings when its field is left.

import type { Settings } from "../lib/types";

export interface ModelField {
  key: "gemini_model" | "claude_model";
  label: string;
  engine: string;
  example: string;
}

export const modelFields: ModelField[] = [
  { key: "gemini_model", label: "Gemini model", engine: "gemini", example: "gemini-3.8-flash" },
  { key: "claude_model", label: "Claude model", engine: "claude", example: "sonnet" },
];

/**
 * Says what leaving a model field does: a sentence when the name cannot be kept (an empty one),
 * nothing to save when it is the stored name, else the trimmed name to save.
 */
export function modelAfterEdit(field: ModelField, stored: string, typed: string): { error: string } | { save: string | null } {
  const name = typed.trim();
  if (name === "") return { error: `Type the model's name, such as ${field.example}.` };
  return { save: name === stored ? null : name };
}

/** Gives the settings with one model changed; every other field travels as it was. */
export function withModel(settings: Settings, field: ModelField, name: string): Settings {
  return { ...settings, [field.key]: name };
}
