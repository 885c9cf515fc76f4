// A file name cut to fit, with the whole name as its tooltip; and a path that breaks only at
// its folder separators.

import { shortenName } from "../lib/format";

export function FileName({ name, max }: { name: string; max?: number }) {
  return (
    <span className="mono" title={name}>
      {shortenName(name, max)}
    </span>
  );
}

/**
 * Shows a path that, when it needs more than one line, goes on to the next after a "/" or "\"
 * (a folder name breaks inside, at a space or anywhere, only when it is longer than the line by
 * itself): each folder name with its separator is a piece the line does not break.
 */
export function PathText({ path }: { path: string }) {
  return (
    <span className="path">
      {path.split(/(?<=[/\\])/).map((part, index) => (
        <span key={index}>{part}</span>
      ))}
    </span>
  );
}
