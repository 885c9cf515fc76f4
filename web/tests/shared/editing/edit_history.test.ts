import { describe, expect, it } from "vitest";
import {
  canRedo,
  canUndo,
  historyLimit,
  pushHistory,
  redoHistory,
  startHistory,
  undoHistory,
  undoKeyAction,
} from "../../../src/shared/editing/edit_history";

interface Doc {
  v: number;
}

describe("EditHistory", () => {
  it("makes no step for the very value it holds, and a step for an equal new one", () => {
    const doc: Doc = { v: 1 };
    const h = startHistory(doc);
    expect(pushHistory(h, doc)).toBe(h);
    const next = pushHistory(h, { v: 1 });
    expect(next.past).toEqual([doc]);
    expect(next.past[0]).toBe(doc);
    expect(canUndo(next)).toBe(true);
  });

  it("keeps the last 200 states: the 201st edit drops the oldest", () => {
    let h = startHistory<Doc>({ v: 0 });
    for (let i = 1; i <= historyLimit + 1; i++) h = pushHistory(h, { v: i });
    expect(h.past).toHaveLength(historyLimit);
    expect(h.past[0].v).toBe(1);
    let undos = 0;
    while (canUndo(h) && undos <= historyLimit) {
      h = undoHistory(h);
      undos++;
    }
    expect(undos).toBe(200);
    expect(h.present.v).toBe(1);
    expect(h.future).toHaveLength(200);
  });

  it("undoes and redoes in order, and an edit after an undo drops the redo states", () => {
    const a = { v: 1 };
    const b = { v: 2 };
    const c = { v: 3 };
    let h = pushHistory(pushHistory(startHistory(a), b), c);
    h = undoHistory(undoHistory(h));
    expect(h.present).toBe(a);
    expect(h.future).toEqual([b, c]);
    h = redoHistory(h);
    expect(h.present).toBe(b);
    expect(canRedo(h)).toBe(true);
    h = pushHistory(h, { v: 9 });
    expect(canRedo(h)).toBe(false);
    expect(h.past).toEqual([a, b]);
  });

  it("does nothing when there is nothing to undo or redo", () => {
    const h = startHistory({ v: 1 });
    expect(undoHistory(h)).toBe(h);
    expect(redoHistory(h)).toBe(h);
    expect(canUndo(null)).toBe(false);
    expect(canRedo(null)).toBe(false);
  });

  it("redo puts back past the limit without dropping a state", () => {
    let h = startHistory<Doc>({ v: 0 });
    for (let i = 1; i <= historyLimit; i++) h = pushHistory(h, { v: i });
    h = redoHistory({ ...h, future: [{ v: 999 }] });
    expect(h.past).toHaveLength(historyLimit + 1);
  });
});

describe("undoKeyAction", () => {
  const div = { tagName: "DIV" } as unknown as EventTarget;
  const input = { tagName: "INPUT" } as unknown as EventTarget;
  const area = { tagName: "TEXTAREA" } as unknown as EventTarget;
  const button = { tagName: "BUTTON" } as unknown as EventTarget;
  it.each([
    ["z", true, false, false, div, "undo"],
    ["Z", true, false, true, div, "redo"],
    ["z", false, true, false, div, "undo"],
    ["z", false, true, true, button, "redo"],
    ["z", false, false, false, div, null],
    ["y", true, false, false, div, null],
    ["z", true, false, false, input, null],
    ["z", true, false, true, area, null],
    ["z", true, false, false, null, "undo"],
  ] as const)("key %s ctrl %s meta %s shift %s → %s", (key, ctrlKey, metaKey, shiftKey, target, want) => {
    expect(undoKeyAction({ key, ctrlKey, metaKey, shiftKey, target })).toBe(want);
  });
});
