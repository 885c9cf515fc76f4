// Whether this page is the browser tests' harness build. Only that build sets the flag; the
// shipped page is built with it false, so the minifier drops every branch that reads it and
// the page carries no test hook.

declare const __MORV_TEST_BUILD__: boolean | undefined;

export const testBuild: boolean = typeof __MORV_TEST_BUILD__ !== "undefined" && __MORV_TEST_BUILD__ === true;
