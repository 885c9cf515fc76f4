// Adding a film through the open-file dialog (in the preview, a sample film at once).

import { appStore } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { openDialog } from "../lib/commands";
import { errorText } from "../lib/errors";
import { filmExtensions } from "../lib/media_kinds";

/**
 * Lets the user choose one file and adds it as a film. The promise settles only once the film
 * is added (or the dialog was cancelled), so a caller can compare the films before and after.
 */
export async function chooseAndAddFilm(): Promise<void> {
  if (!inApp) {
    await appStore.addFilm("/demo/Sample Film A.mkv");
    return;
  }
  let chosen: string | string[] | null;
  try {
    chosen = await openDialog({ multiple: false, filters: [{ name: "Video, audio or subtitles", extensions: filmExtensions }] });
  } catch (reason) {
    appStore.setError(errorText(reason));
    return;
  }
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (path) await appStore.addFilm(path);
}
