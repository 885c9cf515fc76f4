// The kinds of file a film is made from, by their extensions, as the back end takes them: a video
// or a sound file is the film's source; a subtitle file makes a film of its cues alone.

/** The video files: what the add-film chooser and the Split screen's chooser offer as video. */
export const videoExtensions = ["mp4", "mkv", "mov", "webm", "avi", "m4v", "ts", "m2ts", "mts", "mpg", "mpeg", "vob", "wmv", "flv", "3gp"];

/** The sound files a film is made from. */
export const soundExtensions = ["wav", "m4a", "mp3", "flac", "ogg", "opus"];

/** What the add-film chooser offers: a video, a sound or a subtitle file. */
export const filmExtensions = [...videoExtensions, ...soundExtensions, "srt"];

/** Whether a file's name (or path) ends in the extension, any case, of a video or a sound file. */
export function isMediaName(name: string): boolean {
  const base = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
  const dot = base.lastIndexOf(".");
  if (dot <= 0) return false;
  const ext = base.slice(dot + 1).toLowerCase();
  return videoExtensions.includes(ext) || soundExtensions.includes(ext);
}
