// Pins the locale the screen's counts are written in ("1,842"), whatever the machine's is.

import { afterAll, vi } from "vitest";

export function pinLocale(locale = "en-US"): void {
  const Real = Intl.NumberFormat;
  const Pinned = function (requested?: string | string[], options?: Intl.NumberFormatOptions) {
    return new Real(requested ?? locale, options);
  } as unknown as typeof Intl.NumberFormat;
  vi.stubGlobal("Intl", { ...Intl, NumberFormat: Pinned });
  afterAll(() => vi.unstubAllGlobals());
}
