import { describe, expect, it } from "vitest";
import { speakerColour } from "../../src/shared/speaker_tag";

describe("speakerColour", () => {
  it.each([
    [1, 1],
    [4, 4],
    [12, 12],
    [13, 1],
    [25, 1],
    [24, 12],
  ])("gives speaker %s the slot %s", (n, slot) => {
    expect(speakerColour(n)).toBe(slot);
  });
});
