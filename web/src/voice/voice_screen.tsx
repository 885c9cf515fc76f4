// Step 4: gives every speaker a Khmer voice, prices and runs the voicing job, and lays out the
// clips on a timeline where lines that run long are fixed one by one.

import { formatCount, formatUsd } from "../lib/format";
import type { ToolScreenProps } from "../lib/tools";
import { CostSheet } from "../shared/cost_sheet";
import { ToolLayout } from "../shared/tool_layout";
import { engineNotice, geminiCost, geminiCostNote, geminiSeconds, voiceCostNote } from "./voice_model";
import { VoiceCenter } from "./voice_center";
import { VoiceSettings } from "./voice_settings";
import { VoiceSide } from "./voice_side";
import { useVoiceScreen } from "./voice_state";
import { VoiceBanner, VoiceStrip } from "./voice_strip";

export function VoiceScreen({ dragging }: ToolScreenProps) {
  const screen = useVoiceScreen();
  const { sheet, draft, srtName, allCues, loaded, dontAsk, geminiQuote, setDontAsk, startRun, confirmGemini } = screen;
  const voiceSheetOpen = sheet !== null && sheet.estimate !== null && draft !== null;
  return (
    <>
      <ToolLayout
        strip={<VoiceStrip screen={screen} />}
        banner={<VoiceBanner screen={screen} />}
        left={<VoiceSettings screen={screen} />}
        center={<VoiceCenter screen={screen} dragging={dragging} />}
        right={<VoiceSide screen={screen} />}
      />
      <CostSheet
        open={voiceSheetOpen}
        title="Voice these lines?"
        rows={[
          ["File", srtName],
          ["Lines to voice", sheet ? `${formatCount(sheet.cues)} of ${formatCount(allCues)}` : ""],
          ["Characters", sheet ? formatCount(sheet.chars) : ""],
          ["Engine", sheet?.engine ?? ""],
          ["Sent", "Khmer text only"],
        ]}
        cost={sheet?.estimate ? `≈ ${formatUsd(sheet.estimate.usd)}` : ""}
        costNote={sheet ? voiceCostNote(sheet) : ""}
        notice={loaded ? engineNotice(loaded.engine) : undefined}
        dontAsk={dontAsk}
        onDontAskChange={setDontAsk}
        confirmLabel="Start voicing"
        onConfirm={() => void startRun(sheet?.estimate?.usd ?? null, dontAsk)}
        onCancel={screen.closeSheet}
      />
      <CostSheet
        open={geminiQuote !== null}
        title="Ask Gemini who is male or female?"
        rows={[
          ["Speakers", formatCount(loaded?.tags.length ?? 0)],
          ["Sent", geminiQuote ? `${geminiSeconds(geminiQuote)} s of the film's sound: up to three lines per speaker` : ""],
          ["Engine", "Gemini · cloud"],
        ]}
        cost={geminiQuote ? geminiCost(geminiQuote) : ""}
        costNote={geminiQuote ? geminiCostNote(geminiQuote) : ""}
        notice="Short clips of the film's sound go to Google. The answer is a guess: check it with Watch."
        dontAsk={dontAsk}
        onDontAskChange={setDontAsk}
        confirmLabel="Ask Gemini"
        onConfirm={() => void confirmGemini()}
        onCancel={screen.closeGeminiSheet}
      />
    </>
  );
}
