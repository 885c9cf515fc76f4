// The address-bar switches that choose the sample situation the preview starts in. Read once:
// a reload with other switches is a new sample world.

const params: URLSearchParams =
  typeof location !== "undefined" ? new URLSearchParams(location.search) : new URLSearchParams();

/** Tells whether a switch is in the page address, with or without a value. */
export function hasSwitch(name: string): boolean {
  return params.has(name);
}

/** Gives a switch's value ("" when it is given without one), or null when it is absent. */
export function switchValue(name: string): string | null {
  return params.get(name);
}

/** Gives a switch's value as a list of comma-separated words. */
export function switchList(name: string): string[] {
  const value = params.get(name);
  return value ? value.split(",").map((word) => word.trim()).filter(Boolean) : [];
}
