// What a part of a screen shows in place of its records while they are read, and when reading
// them failed: the reason in whole sentences and a way to ask again.

import { Button } from "./button";

/** The line shown while a part's records are on their way. */
export function Loading({ text }: { text: string }) {
  return <p className="empty-line loading-line">{text}</p>;
}

/**
 * Says that a part's records could not be read, with the back end's reason after it, and offers
 * "Try again". `alert` makes it an alert line; leave it off where the error banner says it already.
 */
export function LoadFailed({ text, reason, retry, alert = true }: { text: string; reason?: string; retry: () => void; alert?: boolean }) {
  const sentence = reason ? `${text} ${reason}` : text;
  return (
    <div className="load-failed">
      <p className="field-error" role={alert ? "alert" : undefined}>
        {sentence}
      </p>
      <Button onClick={retry}>Try again</Button>
    </div>
  );
}
