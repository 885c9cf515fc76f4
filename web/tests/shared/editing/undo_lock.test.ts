// Undo and Redo follow each screen's lock: while a run holds the file a screen edits, the
// header's buttons are off and a step asked for (a button, a key) changes nothing.

import { describe, expect, it } from "vitest";
import { isLocked, openJobOf } from "../../../src/combine/combine_model";
import type { Job } from "../../../src/lib/types";
import { headerSteps, lockedSteps } from "../../../src/shared/editing/edit_history";
import { deriveScreen } from "../../../src/translate/translate_model";
import { voiceLocked } from "../../../src/voice/voice_model";
import { job } from "../../support/records";
import { doc, line, view } from "../../translate/records";

// Each screen that locks, and whether a newest job of its tool in that state locks it.
const screens: { name: string; tool: string; locked: (newest: Job | null) => boolean }[] = [
  { name: "Translate", tool: "translate", locked: (newest) => deriveScreen(true, view({ doc: doc([line(1)]) }), newest, "gemini", true).jobActive },
  { name: "Voice", tool: "voice", locked: voiceLocked },
  { name: "Combine", tool: "combine", locked: (newest) => isLocked(openJobOf(newest)) },
];

const states: Job["state"][] = ["queued", "running", "paused", "failed", "done"];
const lockedIn: Record<string, Job["state"][]> = {
  Translate: ["queued", "running"],
  Voice: ["queued", "running"],
  Combine: ["queued", "running", "paused"],
};

describe.each(screens)("$name", ({ name, tool, locked }) => {
  it.each(states)("with its newest job %s", (state) => {
    const isLockedNow = locked(job({ id: "j", tool, state }));
    expect(isLockedNow).toBe(lockedIn[name].includes(state));

    const taken: string[] = [];
    const steps = lockedSteps(
      () => isLockedNow,
      () => taken.push("undo"),
      () => taken.push("redo"),
    );
    const header = headerSteps({ undo: true, redo: true }, isLockedNow, steps);
    expect({ canUndo: header.canUndo, canRedo: header.canRedo }).toEqual({ canUndo: !isLockedNow, canRedo: !isLockedNow });
    // Pressed anyway (a key, a button drawn before the lock came): nothing is changed behind it.
    header.undo();
    steps.redo();
    expect(taken).toEqual(isLockedNow ? [] : ["undo", "redo"]);
  });

  it("is free without a job", () => {
    expect(locked(null)).toBe(false);
  });
});

it("reads the lock when a step is asked for, not when the steps were made", () => {
  let lockedNow = false;
  const taken: string[] = [];
  const steps = lockedSteps(
    () => lockedNow,
    () => taken.push("undo"),
    () => taken.push("redo"),
  );
  steps.undo();
  lockedNow = true;
  steps.undo();
  steps.redo();
  lockedNow = false;
  steps.redo();
  expect(taken).toEqual(["undo", "redo"]);
});

it("leaves a step the history does not have off, locked or not", () => {
  const steps = lockedSteps(
    () => false,
    () => undefined,
    () => undefined,
  );
  expect(headerSteps({ undo: false, redo: true }, false, steps)).toMatchObject({ canUndo: false, canRedo: true });
  expect(headerSteps({ undo: false, redo: true }, true, steps)).toMatchObject({ canUndo: false, canRedo: false });
});
