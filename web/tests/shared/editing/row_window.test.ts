import { describe, expect, it } from "vitest";
import { rowOffsets, rowPieces, rowRange } from "../../../src/shared/editing/row_window";

describe("the rows drawn of a long list", () => {
  // Rows 1 to 100, 40 px each, except row 3 measured at 100 px.
  const keys = Array.from({ length: 100 }, (_, i) => i + 1);
  const offsets = rowOffsets(keys, new Map([[3, 100]]), 40);

  it("places each row after the measured or guessed heights before it", () => {
    expect([offsets[0], offsets[2], offsets[3], offsets[4], offsets[100]]).toEqual([0, 80, 180, 220, 4060]);
    expect(rowOffsets([], new Map())).toEqual(new Float64Array([0]));
  });

  it.each([
    ["the top, without rows before it", 0, 200, 0, [0, 4]],
    ["a view inside the tall row", 100, 150, 0, [2, 3]],
    ["a view ending exactly where a row starts", 180, 220, 0, [3, 4]],
    ["the middle, with rows either side", 1000, 1400, 2, [21, 36]],
    ["the end", 3900, 4060, 8, [88, 100]],
    ["a view past the end", 9000, 9400, 8, [92, 100]],
  ])("draws %s", (_what, top, bottom, extra, [first, last]) => {
    expect(rowRange(offsets, top, bottom, extra)).toEqual({ first, last });
  });

  it("keeps the list's whole height in the space around the drawn rows", () => {
    const pieces = rowPieces(offsets, { first: 22, last: 34 }, []);
    expect(pieces).toEqual([{ space: offsets[22] }, { rows: [22, 34] }, { space: 4060 - offsets[34] }]);
    expect(rowPieces(offsets, { first: 0, last: 100 }, [])).toEqual([{ rows: [0, 100] }]);
    expect(rowPieces(rowOffsets([], new Map()), { first: 0, last: 0 }, [-1])).toEqual([]);
  });

  it("draws the rows in use wherever they lie, once, in order", () => {
    expect(rowPieces(offsets, { first: 22, last: 34 }, [90, 2, 25, -1, 90])).toEqual([
      { space: 80 },
      { rows: [2, 3] },
      { space: offsets[22] - offsets[3] },
      { rows: [22, 34] },
      { space: offsets[90] - offsets[34] },
      { rows: [90, 91] },
      { space: 4060 - offsets[91] },
    ]);
    // Next to the drawn rows, a pinned row only makes them one run longer.
    expect(rowPieces(offsets, { first: 22, last: 34 }, [34])).toEqual([{ space: offsets[22] }, { rows: [22, 34] }, { rows: [34, 35] }, { space: 4060 - offsets[35] }]);
  });
});
