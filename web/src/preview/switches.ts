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

/**
 * The time between a simulated job's steps: the jobtick switch (in ms) when given, so that a slow
 * machine still finds a running job in the part it looks at, else `standard`.
 */
export function jobTick(standard: number): number {
  const tick = Number(params.get("jobtick"));
  return tick > 0 ? tick : standard;
}
