import { describe, expect, it } from "vitest";
import { createStore, setChanged } from "../../src/lib/store";

describe("setChanged", () => {
  const list = [1, 2];
  it.each([
    ["the same values", { n: 1, list }, 0],
    ["one value changed", { n: 2, list }, 1],
    ["an equal list that is another object", { list: [1, 2] }, 1],
    ["nothing", {}, 0],
  ])("after a patch of %s, tells the listeners %d times", (_what, patch, told) => {
    const store = createStore({ n: 1, list });
    let calls = 0;
    store.subscribe(() => calls++);
    setChanged(store, patch);
    expect(calls).toBe(told);
    expect(store.get()).toEqual({ n: 1, list, ...patch });
  });
});
