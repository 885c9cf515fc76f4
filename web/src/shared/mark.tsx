// A small status mark: done, running, needs attention, failed or waiting.

import type { MarkKind } from "../lib/film_status";
import { Icon } from "./icon";

const defaultLabels: Record<MarkKind, string> = {
  done: "Done",
  running: "Running",
  attention: "Needs attention",
  failed: "Failed",
  waiting: "",
};

export function Mark({ mark, label }: { mark: MarkKind; label?: string }) {
  const text = label ?? defaultLabels[mark];
  return (
    <span className={`mark mark-${mark}`} role="img" aria-label={text} title={text}>
      {mark === "done" ? <Icon name="check" size={10} stroke={3.4} /> : null}
    </span>
  );
}
