/** Turns a failed call's reason into the text shown to the user, unchanged when it is a text. */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason === null || reason === undefined) return "";
  return String(reason);
}
