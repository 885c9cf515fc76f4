import { describe, expect, it } from "vitest";
import { toolById, toolLabel, visibleTools } from "../../src/lib/tools";

describe("tool lookups", () => {
  it("shows publish only while publishing is on", () => {
    expect(visibleTools(false).map((tool) => tool.id)).toEqual(["download", "transcribe", "translate", "voice", "combine", "split", "poster"]);
    expect(visibleTools(true)).toHaveLength(8);
    expect(visibleTools(true)[7].id).toBe("publish");
  });

  it("labels tools by number and name, and anything else as imported", () => {
    expect(toolLabel("transcribe")).toBe("2 Transcribe");
    expect(toolLabel("publish")).toBe("8 Publish");
    expect(toolLabel("imported")).toBe("Imported");
    expect(toolById("home")).toBeNull();
  });
});
