// A file name cut to fit, with the whole name as its tooltip.

import { shortenName } from "../lib/format";

export function FileName({ name, max }: { name: string; max?: number }) {
  return (
    <span className="mono" title={name}>
      {shortenName(name, max)}
    </span>
  );
}
