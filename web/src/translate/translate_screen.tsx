// Step 3: turns the film's source cues into Khmer, follows the job batch by batch, and once the
// Khmer file exists edits its lines against their time to say.

import type { ToolScreenProps } from "../lib/tools";
import { CostSheet } from "../shared/cost_sheet";
import { ToolLayout } from "../shared/tool_layout";
import { sheetCost, sheetCostNote, sheetCues } from "./translate_model";
import { TranslateCenter } from "./translate_center";
import { TranslateSettings } from "./translate_settings";
import { TranslateSide } from "./translate_side";
import { useTranslateScreen } from "./translate_state";
import { TranslateBanner, TranslateStrip } from "./translate_strip";

export function TranslateScreen({ dragging }: ToolScreenProps) {
  const screen = useTranslateScreen();
  const { pending, options, isClaude, sourceName, dontAsk } = screen;
  const sheetQuote = pending?.quote ?? null;
  return (
    <>
      <ToolLayout
        strip={<TranslateStrip screen={screen} />}
        banner={<TranslateBanner screen={screen} />}
        left={<TranslateSettings screen={screen} />}
        center={<TranslateCenter screen={screen} dragging={dragging} />}
        right={<TranslateSide screen={screen} />}
      />
      <CostSheet
        open={pending !== null}
        title={pending?.title ?? ""}
        rows={[
          ["File", sourceName],
          ["Cues", sheetQuote ? sheetCues(sheetQuote) : ""],
          ["Engine", sheetQuote?.engine ?? ""],
          ["Register", options.register],
        ]}
        cost={sheetQuote ? sheetCost(sheetQuote, isClaude) : ""}
        costNote={sheetQuote ? sheetCostNote(sheetQuote) : ""}
        notice={pending?.notice}
        dontAsk={dontAsk}
        onDontAskChange={screen.setDontAsk}
        confirmLabel={pending?.confirmLabel ?? ""}
        onConfirm={() => void screen.confirmSheet()}
        onCancel={screen.cancelSheet}
      />
    </>
  );
}
