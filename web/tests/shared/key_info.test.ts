import { describe, expect, it } from "vitest";
import { mentionsKey } from "../../src/shared/key_info";

describe("mentionsKey", () => {
  it.each([
    ["The API key was not accepted.", true],
    ["KEY rejected", true],
    ["Key: missing", true],
    ["bad key", true],
    ["(key)", true],
    ["No keys were found.", false],
    ["The keyboard is stuck.", false],
    ["A monkey ate it.", false],
    ["api_key_invalid", false],
    ["", false],
    [null, false],
  ])("%j → %s", (error, want) => {
    expect(mentionsKey(error)).toBe(want);
  });
});
