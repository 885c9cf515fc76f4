// Step 6: cuts any video into chunks of the minutes chosen, without re-encoding, shows beforehand
// how many chunks of which lengths the cut will make, and lists the chunks that were written.

import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { appStore } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { fileNameOf, openDialog, showInFolder } from "../lib/commands";
import { errorText } from "../lib/errors";
import { formatBytes, formatDuration } from "../lib/format";
import { elsewhereStatus, jobFraction, jobStore, offers, runsElsewhere } from "../lib/job_store";
import { videoExtensions } from "../lib/media_kinds";
import { useStore } from "../lib/store";
import type { MediaFacts } from "../lib/types";
import { Button } from "../shared/button";
import { PathText } from "../shared/file_name";
import { Icon } from "../shared/icon";
import { NoFile, Port, ToolLayout, ToolStrip } from "../shared/tool_layout";
import { chunkFollower, splitApi, startSplit, type Chunks } from "./split_api";
import {
  chunkCount,
  chunksLine,
  chunksWritten,
  isBusy,
  pictureFact,
  planRows,
  previewVideoPath,
  quickMinutes,
  splitLabel,
  stemOf,
  validMinutes,
} from "./split_model";
import { BarFill } from "../shared/bar_fill";

function reportError(reason: unknown): void {
  appStore.setError(errorText(reason));
}

function show(path: string): void {
  showInFolder(path).catch(reportError);
}

async function chooseVideo(): Promise<string | null> {
  if (!inApp) return previewVideoPath;
  const chosen = await openDialog({ multiple: false, filters: [{ name: "Video", extensions: videoExtensions }] });
  return typeof chosen === "string" ? chosen : null;
}

export function SplitScreen() {
  const [video, setVideo] = useState<string | null>(null);
  const [facts, setFacts] = useState<MediaFacts | null>(null);
  const [folder, setFolder] = useState("");
  const [minutesText, setMinutesText] = useState("10");
  const [jobId, setJobId] = useState<string | null>(null);
  const [chunks, setChunks] = useState<Chunks | null>(null);

  const job = useStore(jobStore, (s) => (jobId ? (s.jobs.get(jobId) ?? null) : null));
  const minutes = validMinutes(minutesText);
  const length = facts?.duration_s ?? 0;
  const count = chunkCount(length, minutes);
  const busy = isBusy(job);

  // The chunk list is read when the followed job is done with an output; an answer for a job no
  // longer followed is dropped.
  const followed = useRef(jobId);
  followed.current = jobId;
  const follow = useMemo(
    () =>
      chunkFollower((manifest) => {
        const asked = followed.current;
        splitApi.result(manifest).then(
          (answer) => {
            if (followed.current === asked) setChunks(answer);
          },
          reportError,
        );
      }),
    [],
  );
  useEffect(() => follow(job), [follow, job?.id, job?.state, job?.output]);

  async function pickVideo() {
    const path = await chooseVideo().catch((reason) => {
      reportError(reason);
      return null;
    });
    if (!path) return;
    try {
      const source = await splitApi.source(path);
      setVideo(path);
      setFacts(source.facts);
      setFolder(source.default_out);
      setJobId(null);
      setChunks(null);
    } catch (reason) {
      reportError(reason);
    }
  }

  async function pickFolder() {
    try {
      const chosen = await openDialog({ directory: true, ...(folder ? { defaultPath: folder } : {}) });
      if (typeof chosen === "string") setFolder(chosen);
    } catch (reason) {
      reportError(reason);
    }
  }

  async function split() {
    if (!video || minutes === null) return;
    setChunks(null);
    try {
      setJobId(await startSplit({ video, minutes, out_dir: folder }));
    } catch (reason) {
      reportError(reason);
    }
  }

  const howItCuts = (
    <section className="side-section">
      <h2>How it cuts</h2>
      <p className="note">
        Nothing is re-encoded, so splitting is quick and keeps the full quality, with every sound and subtitle track. The price: each cut lands on the picture's next
        keyframe, so a chunk can run a few seconds past the minutes you set. The real lengths are listed when it finishes.
      </p>
    </section>
  );

  if (!video || !facts) {
    return (
      <ToolLayout
        strip={
          <ToolStrip
            input={
              <Port
                side="in"
                action={
                  <Button size="strip" className="port-btn" onClick={() => void pickVideo()}>
                    Choose
                  </Button>
                }
              />
            }
            title="Split"
            output={<Port side="out" />}
            primary={
              <Button variant="primary" size="strip" disabled title="Choose a video first">
                Split
              </Button>
            }
          />
        }
        left={howItCuts}
        center={
          <NoFile
            title="Choose a video to split"
            body="Any video file on this computer. It does not need to be a film in your library."
            dragging={false}
            onChoose={() => void pickVideo()}
          />
        }
      />
    );
  }

  // ---- Strip ----
  const listed = chunks?.chunks ?? null;
  let status: ReactNode = null;
  let secondary: ReactNode = null;
  let primary: ReactNode;
  const canStart = minutes !== null && count > 0;
  const startTitle = minutes === null ? "Minutes per chunk must be a number above 0" : count === 0 ? chunksLine(length, minutes).text : undefined;
  if (job?.state === "failed") {
    status = (
      <span className="strip-failed" role="alert" title={job.error ?? ""}>
        Failed: {job.error}
      </span>
    );
    primary = offers(job, "try_again") ? (
      <Button variant="primary" size="strip" disabled={!canStart} title={startTitle} onClick={() => void split()}>
        Try again
      </Button>
    ) : null;
  } else if (job?.state === "paused") {
    status = "Paused · Resume cuts again from the start";
    primary = offers(job, "resume") ? (
      <Button variant="primary" size="strip" onClick={() => void jobStore.resume(job)}>
        Resume
      </Button>
    ) : null;
  } else if (job && busy) {
    const percent = Math.round(jobFraction(job) * 100);
    status = runsElsewhere(job) ? elsewhereStatus(job, percent) : `${job.note || "Starting"} · ${percent}%`;
    secondary = offers(job, "pause") ? (
      <Button size="strip" onClick={() => void jobStore.pause(job)}>
        <Icon name="pause" size={14} /> Pause
      </Button>
    ) : null;
    primary = (
      <Button variant="primary" size="strip" disabled title="Splitting">
        {splitLabel(count)}
      </Button>
    );
  } else {
    if (listed) status = chunksWritten(listed.length);
    else if (minutes === null) status = <span className="strip-warn">Enter the minutes per chunk</span>;
    primary = (
      <Button variant="primary" size="strip" disabled={!canStart} title={startTitle} onClick={() => void split()}>
        {listed ? "Split again" : splitLabel(count)}
      </Button>
    );
  }

  const input = (
    <Port
      side="in"
      file={fileNameOf(video)}
      facts={formatDuration(length)}
      action={
        <Button size="strip" className="port-btn" disabled={busy} onClick={() => void pickVideo()}>
          Change
        </Button>
      }
    />
  );
  const output = (
    <Port
      side="out"
      file={listed ? `${fileNameOf(folder)}/` : null}
      facts={listed ? `${listed.length} files` : undefined}
      action={
        listed && listed.length > 0 && inApp ? (
          <Button size="strip" variant="quiet" className="port-btn" onClick={() => show(listed[0].path)}>
            Show in folder
          </Button>
        ) : undefined
      }
    />
  );

  // ---- Panels ----
  const line = chunksLine(length, minutes);
  const left = (
    <div className="settings-panel split-settings">
      <section className="side-section">
        <h2>Chunks</h2>
        <label className="field">
          Minutes per chunk
          <input
            className="input mono"
            inputMode="decimal"
            value={minutesText}
            disabled={busy}
            aria-invalid={minutes === null ? true : undefined}
            onChange={(event) => setMinutesText(event.target.value)}
          />
        </label>
        <div className="split-quick">
          {quickMinutes.map((n) => (
            <button key={n} type="button" className="filter-chip" aria-pressed={minutes === n} disabled={busy} onClick={() => setMinutesText(String(n))}>
              {n} min
            </button>
          ))}
        </div>
        <p className={line.error ? "field-error" : "note"}>{line.text}</p>
      </section>
      <section className="side-section">
        <h2>Save to</h2>
        <span className="mono selectable split-folder" title={folder}>
          <PathText path={folder} />
        </span>
        <Button disabled={busy || !inApp} onClick={() => void pickFolder()}>
          Choose another folder
        </Button>
        <p className="note">
          Files are named “{stemOf(video)} part-01”, part-02 and so on. Splitting the same video into the same folder again replaces them.
        </p>
      </section>
    </div>
  );

  const fraction = job ? jobFraction(job) : 0;
  const center = (
    <div className="split-work">
      {busy ? (
        <div className="bar bar-lg" role="progressbar" aria-label="Split" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(fraction * 100)}>
          <BarFill fraction={fraction} />
        </div>
      ) : null}
      {job?.state === "failed" ? (
        <div className="fail-box" role="alert">
          <p>
            <b>The split stopped.</b>
          </p>
          <p>{job.error}</p>
          <p className="note">Check that the file plays, then try again. A file whose streams its own container type cannot hold as they are will not split this way.</p>
        </div>
      ) : null}
      {listed ? <SplitChunkList chunks={listed} /> : !busy && minutes !== null && count > 0 ? <SplitPlan count={count} totalS={length} chunkS={minutes * 60} /> : null}
    </div>
  );

  const right = (
    <div className="settings-panel">
      <section className="side-section">
        <h2>The video</h2>
        <dl className="facts">
          <div>
            <dt>Length</dt>
            <dd>{formatDuration(length)}</dd>
          </div>
          <div>
            <dt>Picture</dt>
            <dd>{pictureFact(facts.height, facts.video_codec)}</dd>
          </div>
          <div>
            <dt>Sound</dt>
            <dd>{facts.audio_codec || "none"}</dd>
          </div>
          <div>
            <dt>Size</dt>
            <dd>{formatBytes(facts.size_bytes)}</dd>
          </div>
        </dl>
      </section>
      {howItCuts}
    </div>
  );

  return (
    <ToolLayout
      strip={<ToolStrip input={input} title="Split" output={output} status={status} secondary={secondary} primary={primary} />}
      left={left}
      center={center}
      right={right}
    />
  );
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

function SplitPlan({ count, totalS, chunkS }: { count: number; totalS: number; chunkS: number }) {
  return (
    <section className="split-list split-plan" aria-label="Plan">
      <h2>
        Will make {count} {count === 1 ? "chunk" : "chunks"} <span className="note">· lengths are approximate until it runs</span>
      </h2>
      <ol>
        {planRows(count, totalS, chunkS).map((row) => (
          <li key={row.n}>
            <span className="mono split-n">{two(row.n)}</span>
            <span>from {formatDuration(row.start_s)}</span>
            <span className="mono">≈ {formatDuration(row.length_s)}</span>
          </li>
        ))}
      </ol>
    </section>
  );
}

function SplitChunkList({ chunks }: { chunks: Chunks["chunks"] }) {
  return (
    <section className="split-list split-chunks" aria-label="Chunks">
      <h2>{chunksWritten(chunks.length)}</h2>
      <ol>
        {chunks.map((chunk, i) => (
          <li key={chunk.path}>
            <span className="mono split-n">{two(i + 1)}</span>
            <span className="mono ellipsis split-name" title={chunk.path}>
              {fileNameOf(chunk.path)}
            </span>
            <span>from {formatDuration(chunk.start_s)}</span>
            <span className="mono">{formatDuration(chunk.duration_s)}</span>
            {inApp ? (
              <Button variant="quiet" onClick={() => show(chunk.path)}>
                Show
              </Button>
            ) : null}
          </li>
        ))}
      </ol>
    </section>
  );
}
