import { describe, expect, it } from "vitest";
import { modelAfterEdit, modelFields, withModel } from "../../src/settings/translation_models";
import type { Settings } from "../../src/lib/types";

const [gemini, claude] = modelFields;

describe("the translation models", () => {
  it("keeps each engine's model under its own settings key", () => {
    expect(modelFields.map((f) => [f.key, f.engine])).toEqual([
      ["gemini_model", "gemini"],
      ["claude_model", "claude"],
    ]);
  });

  it.each([
    ["gemini-4.0-pro", { save: "gemini-4.0-pro" }],
    ["  gemini-4.0-pro \n", { save: "gemini-4.0-pro" }],
    // The stored name, typed again or only re-spaced, saves nothing.
    ["gemini-3.8-flash", { save: null }],
    [" gemini-3.8-flash ", { save: null }],
    ["", { error: "Type the model's name, such as gemini-3.8-flash." }],
    ["   ", { error: "Type the model's name, such as gemini-3.8-flash." }],
  ])("leaving the Gemini field with %j", (typed, after) => {
    expect(modelAfterEdit(gemini, "gemini-3.8-flash", typed)).toEqual(after);
  });

  it("names Claude's own example when its field is emptied", () => {
    expect(modelAfterEdit(claude, "sonnet", "")).toEqual({ error: "Type the model's name, such as sonnet." });
  });

  it("changes one model and leaves every other field as it was", () => {
    const settings = { translate_engine: "claude", gemini_model: "g", claude_model: "sonnet", models: { x: 1 } } as unknown as Settings;
    expect(withModel(settings, claude, "opus")).toEqual({ ...settings, claude_model: "opus" });
    expect(settings.claude_model).toBe("sonnet");
  });
});
