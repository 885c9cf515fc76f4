// Loads the browser preview's back end afresh, with the page address's query switches, as a
// reload of the page does.

import { vi } from "vitest";

export async function preview(search = "") {
  vi.resetModules();
  vi.stubGlobal("location", { search });
  return import("../../src/preview/main");
}
